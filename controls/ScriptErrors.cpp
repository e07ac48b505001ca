/*
 * Finds the root element of the page in a browser control and inserts a script there. Each
 * interface is held in a ComPtr, and a failed call and a null result end the walk alike, because a
 * call can succeed with no object to give.
 */
#include "controls/ScriptErrors.h"

#include <exdisp.h>
#include <mshtml.h>

#include "framework/Handles.h"

// The leading non-breaking space is needed because Internet Explorer drops a script that opens
// inserted HTML with no text before it; the defer attribute, which counts by its presence, lets
// the inserted script run.
const char kSuppressScriptErrorsHtml[] =
    "&nbsp;<SCRIPT For=\"window\"  Event=\"onerror\" defer=\"false\">var noOp = null;</SCRIPT>";

namespace {

// The published identifiers, so the walk needs no import library of interface ids.
const IID kIidWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
const IID kIidHtmlDocument3 = {0x3050F485, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};

// An owned BSTR made from ASCII text.
class Bstr {
 public:
  explicit Bstr(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n > 0) {
      // n counts the terminator: for afterBegin it is 11, so 10 characters are requested, and
      // SysAllocStringLen adds the room for the terminator that the second conversion writes.
      m_s = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
      if (m_s) MultiByteToWideChar(CP_ACP, 0, text, -1, m_s, n);
    }
  }
  ~Bstr() { SysFreeString(m_s); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return m_s; }

 private:
  BSTR m_s = nullptr;
};

}  // namespace

void SuppressScriptErrors(IDispatch* browserDispatch) {
  if (!browserDispatch) return;
  // Declared in the order obtained, so they are released in reverse order.
  framework::ComPtr<IWebBrowser2> browser;
  if (FAILED(browserDispatch->QueryInterface(kIidWebBrowser2, browser.PutVoid())) || !browser) return;
  framework::ComPtr<IDispatch> document;
  if (FAILED(browser->get_Document(document.Put())) || !document) return;
  framework::ComPtr<IHTMLDocument3> document3;
  if (FAILED(document->QueryInterface(kIidHtmlDocument3, document3.PutVoid())) || !document3) return;
  framework::ComPtr<IHTMLElement> root;
  if (FAILED(document3->get_documentElement(root.Put())) || !root) return;
  Bstr where("afterBegin");
  Bstr html(kSuppressScriptErrorsHtml);
  if (where.Get() && html.Get()) root->insertAdjacentHTML(where.Get(), html.Get());
}
