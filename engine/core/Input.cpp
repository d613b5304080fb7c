#include "Input.h"

#include "Context.h"

namespace eng {

InputQueue& InputQueue::get() { return Context::current().service<InputQueue>(); }

}  // namespace eng
