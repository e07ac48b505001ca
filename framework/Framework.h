// The window-class framework in one include.
#pragma once

#include "framework/Handles.h"
#include "framework/CmdTarget.h"
#include "framework/DC.h"
#include "framework/Wnd.h"
#include "framework/Dialog.h"
#include "framework/Controls.h"
#include "framework/DataExchange.h"
#include "framework/WinApp.h"
#include "framework/MessageCrackers.h"
