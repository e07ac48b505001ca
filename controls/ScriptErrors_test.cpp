/*
 * Runs SuppressScriptErrors against a fake page whose answers are switched per case, then compares
 * the logged steps with the expected walk. The fakes write the log, the inserted text and the
 * reference counts into FakePage, so each check reads that one struct. A case that lacks a step
 * expects the log to end there, followed by releases of what was obtained so far.
 */
#include "controls/ScriptErrors.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/ScriptErrors_fakes.h"

TEST(SuppressScriptErrors, WalksToTheRootAndStopsAtTheFirstMissingStep) {
  struct Case {
    const char* name;
    int browser, document, html, root, insertFails;
    const char* log;
  } cases[] = {
      {"html page", 1, 1, 1, 1, 0,
       "qi:IWebBrowser2;document;qi:IHTMLDocument3;root;insert;"
       "release:root;release:document3;release:document;release:browser;"},
      {"failed insertion is not reported", 1, 1, 1, 1, 1,
       "qi:IWebBrowser2;document;qi:IHTMLDocument3;root;insert;"
       "release:root;release:document3;release:document;release:browser;"},
      {"not a browser", 0, 1, 1, 1, 0, "qi:IWebBrowser2;"},
      {"no document yet", 1, 0, 1, 1, 0, "qi:IWebBrowser2;document;release:browser;"},
      {"not an HTML document (an image)", 1, 1, 0, 1, 0,
       "qi:IWebBrowser2;document;qi:IHTMLDocument3;release:document;release:browser;"},
      {"no root element", 1, 1, 1, 0, 0,
       "qi:IWebBrowser2;document;qi:IHTMLDocument3;root;release:document3;release:document;"
       "release:browser;"},
  };
  for (const Case& c : cases) {
    FakePage page{};
    page.browserAnswers = c.browser;
    page.hasDocument = c.document;
    page.isHtml = c.html;
    page.hasRoot = c.root;
    page.insertFails = c.insertFails;
    IDispatch* browser = FakePageOpen(&page);
    SuppressScriptErrors(browser);
    EXPECT_STREQ(page.log, c.log) << c.name;
    // The one reference left on each object is the page's own, so 2 means a missed Release and 0
    // one too many.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page.refs[i], 1) << c.name << ": object " << i << " leaked or over-released";
    // Position and text are compared just for walks that reach the insertion, failed or not.
    if (std::string(c.log).find("insert") != std::string::npos) {
      EXPECT_STREQ(page.where, "afterBegin");
      EXPECT_STREQ(page.html,
                   "&nbsp;<SCRIPT For=\"window\"  Event=\"onerror\" defer=\"false\">var noOp = null;</SCRIPT>");
    }
  }
  SuppressScriptErrors(nullptr);  // a null dispatch does nothing
}
