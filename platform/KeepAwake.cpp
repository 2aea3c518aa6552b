#include "platform/KeepAwake.h"

namespace lorikeet
{

// The desktop's inhibit call is made by the platform's bus adapter; until it
// is connected the request is only remembered.
struct KeepAwake::Impl
{
};

KeepAwake::KeepAwake() : impl (std::make_unique<Impl>()) {}

KeepAwake::~KeepAwake()
{
    setActive (false);
}

void KeepAwake::setActive (bool shouldBeActive)
{
    if (shouldBeActive == active)
        return;
    active = shouldBeActive;
}

} // namespace lorikeet
