/*
 * Defines two record hooks that log one field and change no record state.
 */
#include "Classes/Protocol/Records/LoginRecords.h"

#include "engine/core/Log.h"

void RCreateCharacterVO::afterRead() { eng::log(" 唯一ID = %d", static_cast<int>(dwUserOnlyId)); }

void RCommonErrorMessages::afterRead() { eng::log(" nErrorCode_tip = %d", nErrorCode_tip); }
