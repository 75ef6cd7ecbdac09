// The toolkit of windows and controls, all in one include.
#pragma once

#include "ui/button.h"
#include "ui/control.h"
#include "ui/dropdown.h"
#include "ui/field.h"
#include "ui/keyloop.h"
#include "ui/msgbox.h"
#include "ui/window.h"
