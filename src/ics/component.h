// kivo-ics: a libical component owned, for the rooms that build or parse
// libical's tree.
#pragma once

#include <libical/ical.h>

#include <memory>

namespace kivo::ics {

// A libical component, freed with everything in it when the owner goes.
struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

}  // namespace kivo::ics
