#include "controls/WebBrowser2.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "framework/Handles.h"

// NavigateComplete2 hands over (browser, URL) in reverse order; only that event of the bound
// control id yields the browser for the script-error walk.
TEST(WebBrowser2, NavigatedBrowserFromTheEventArguments) {
  IDispatch* browser = reinterpret_cast<IDispatch*>(0x1234);
  VARIANT url;
  VariantInit(&url);
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_VARIANT | VT_BYREF;  // the URL, last argument
  args[0].pvarVal = &url;
  args[1].vt = VT_DISPATCH;            // the browser, first argument
  args[1].pdispVal = browser;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT byRef[2] = {args[0], args[1]};
  byRef[1].vt = VT_DISPATCH | VT_BYREF;
  byRef[1].ppdispVal = &browser;
  DISPPARAMS refParams{byRef, nullptr, 2, 0};
  DISPPARAMS oneArg{args, nullptr, 1, 0};
  struct Case { framework::OleEvent event; IDispatch* want; } cases[] = {
      {{1002, 252, &params}, browser},
      {{1002, 252, &refParams}, browser},
      {{1003, 252, &params}, nullptr},  // another control
      {{1002, 271, &params}, nullptr},  // NavigateError
      {{1002, 252, &oneArg}, nullptr},  // too few arguments
      {{1002, 252, nullptr}, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CWebBrowser2::NavigatedBrowser(c.event, 1002), c.want) << c.event.controlId << " " << c.event.dispid;
}

// Without a control in the host (here: no host window at all) the wrapper's calls do nothing.
TEST(WebBrowser2, CallsWithoutAControlDoNothing) {
  CWebBrowser2 browser;
  EXPECT_STREQ(CWebBrowser2::HostClassName(), "{8856F961-340A-11D0-A96B-00C04FD705A2}");
  EXPECT_FALSE(browser.HasControl());
  browser.SetSilent(TRUE);
  browser.Navigate("about:blank", nullptr, nullptr, nullptr, nullptr);
}

// A control class the system cannot create: the host window is still made (a dialog holding it
// opens) and holds no control; the real browser class gets one where the system has it.
TEST(WebBrowser2, HostWindowWithAndWithoutAControl) {
  framework::ScopedOleInit ole;
  ASSERT_TRUE(ole.Succeeded());
  const CLSID bogus = {0x0BADC0DE, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  char name[40];
  ASSERT_TRUE(framework::RegisterOleControlClass(bogus, name));
  HWND parent = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  HWND host = CreateWindowA(name, "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, parent,
                            reinterpret_cast<HMENU>(1002), nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(framework::OleControlDispatch(host), nullptr);
  EXPECT_EQ(framework::OleControlDispatch(parent), nullptr);  // not a host at all

  CWebBrowser2 browser;
  RECT rect{0, 0, 100, 100};
  ASSERT_TRUE(browser.Create(nullptr, "news", WS_CHILD | WS_VISIBLE, rect, CWnd::FromHandle(parent), 1003));
  EXPECT_EQ(GetDlgCtrlID(browser.GetSafeHwnd()), 1003);
  std::printf("browser control %s\n", browser.HasControl() ? "created" : "not available");
  browser.SetSilent(TRUE);
  browser.Navigate("about:blank", nullptr, nullptr, nullptr, nullptr);
  browser.DestroyWindow();
  DestroyWindow(parent);
}
