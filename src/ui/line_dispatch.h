#pragma once
// How a script line reaches the handlers: the same for the run and the check.
#include <string>

#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"

namespace vardex {

// Each handler is offered the line, in this order, even once one has taken it.
inline void OfferLine(const std::string& Line, TProgBoot& Boot, TInstCrt& Inst, TProgPsd& Banks)
{
    Boot.Command = Line;
    Boot.Process();
    Inst.Command = Line;
    Inst.Process();
    Banks.Command = Line;
    Banks.Process();
}

} // namespace vardex
