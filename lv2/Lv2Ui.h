#pragma once

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

namespace lv2
{
// The editor as an LV2 X11 UI, embedded in the window the host gives. It
// reaches the instance through instance-access; the editor's own changes go
// to the host as writes to the parameters' control ports (and touches,
// where the host offers ui:touch), never the host's changes back.
const LV2UI_Descriptor& uiDescriptor (const char* uri);
} // namespace lv2
