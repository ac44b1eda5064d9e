#pragma once
// How a script line reaches the handlers: the same for the run and the check.
#include <string>

#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"

namespace vardex {

// Each handler is offered the line, in this order, even once one has taken it.
template <class TOffer>
void InDispatchOrder(TProgBoot& Boot, TInstCrt& Inst, TProgPsd& Banks, TOffer&& Offer)
{
    Offer(Boot);
    Offer(Inst);
    Offer(Banks);
}

inline void OfferLine(const std::string& Line, TProgBoot& Boot, TInstCrt& Inst, TProgPsd& Banks)
{
    InDispatchOrder(Boot, Inst, Banks, [&Line](auto& Handler) {
        Handler.Command = Line;
        Handler.Process();
    });
}

} // namespace vardex
