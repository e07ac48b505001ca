// Keeps script errors of a loaded page from showing an error box: an empty handler for the page
// window's error event, inserted at the top of the page's root element.
#pragma once

#include <windows.h>
#include <oaidl.h>

// The inserted text (narrow form; inserted as a wide string).
extern const char kSuppressScriptErrorsHtml[];

// For a NavigateComplete2 of the browser control: browser -> document -> IHTMLDocument3 -> root
// element -> insertAdjacentHTML("afterBegin", ...). Stops at the first step that yields nothing and
// releases what it got, in reverse order. Failures are not reported.
void SuppressScriptErrors(IDispatch* browserDispatch);
