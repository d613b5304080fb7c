/*
 * Gives access to the input queue held by the current engine context.
 */
#include "engine/core/Input.h"

#include "engine/core/Context.h"

namespace eng {

InputQueue& InputQueue::get() { return Context::current().service<InputQueue>(); }

}  // namespace eng
