/* Small COM objects of our own that stand for a browser, its document and the document's root
   element, and record what is asked of them. Written in C so each fake fills only the slots of its
   interface's table that the walk uses. */
#define CINTERFACE
#define COBJMACROS
#include <string.h>
#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>

#include "controls/ScriptErrors_fakes.h"

static struct FakePage* g_page;

static void note(const char* text) {
  size_t used = strlen(g_page->log), n = strlen(text);
  if (used + n + 2 < sizeof g_page->log) {
    memcpy(g_page->log + used, text, n);
    g_page->log[used + n] = ';';
    g_page->log[used + n + 1] = '\0';
  }
}

static const IID kBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
static const IID kDoc3 = {0x3050F485, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};

/* One object per role; each is its own struct with the interface first. */
struct FakeBrowser { IWebBrowser2 iface; };
struct FakeDoc { IDispatch iface; };
struct FakeDoc3 { IHTMLDocument3 iface; };
struct FakeRoot { IHTMLElement iface; };

static struct FakeBrowser g_browser;
static struct FakeDoc g_doc;
static struct FakeDoc3 g_doc3;
static struct FakeRoot g_root;

static ULONG add(int i) { return (ULONG)++g_page->refs[i]; }
static ULONG rel(int i, const char* name) {
  char text[32] = "release:";
  strcat(text, name);
  note(text);
  return (ULONG)--g_page->refs[i];
}

/* Browser: answers IUnknown, IDispatch and, when allowed, IWebBrowser2. */
static HRESULT STDMETHODCALLTYPE b_qi(IWebBrowser2* This, REFIID riid, void** out) {
  *out = NULL;
  if (IsEqualIID(riid, &kBrowser2)) {
    note("qi:IWebBrowser2");
    if (!g_page->browserAnswers) return E_NOINTERFACE;
    *out = This;
    add(0);
    return S_OK;
  }
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE b_addref(IWebBrowser2* This) { (void)This; return add(0); }
static ULONG STDMETHODCALLTYPE b_release(IWebBrowser2* This) { (void)This; return rel(0, "browser"); }
static HRESULT STDMETHODCALLTYPE b_document(IWebBrowser2* This, IDispatch** out) {
  (void)This;
  note("document");
  *out = NULL;
  if (!g_page->hasDocument) return S_OK; /* no document yet: S_OK with null, as a browser does */
  *out = &g_doc.iface;
  add(1);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE d_qi(IDispatch* This, REFIID riid, void** out) {
  (void)This;
  *out = NULL;
  if (IsEqualIID(riid, &kDoc3)) {
    note("qi:IHTMLDocument3");
    if (!g_page->isHtml) return E_NOINTERFACE;
    *out = &g_doc3.iface;
    add(2);
    return S_OK;
  }
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE d_addref(IDispatch* This) { (void)This; return add(1); }
static ULONG STDMETHODCALLTYPE d_release(IDispatch* This) { (void)This; return rel(1, "document"); }

static HRESULT STDMETHODCALLTYPE d3_qi(IHTMLDocument3* This, REFIID riid, void** out) {
  (void)This; (void)riid;
  *out = NULL;
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE d3_addref(IHTMLDocument3* This) { (void)This; return add(2); }
static ULONG STDMETHODCALLTYPE d3_release(IHTMLDocument3* This) { (void)This; return rel(2, "document3"); }
static HRESULT STDMETHODCALLTYPE d3_root(IHTMLDocument3* This, IHTMLElement** out) {
  (void)This;
  note("root");
  *out = NULL;
  if (!g_page->hasRoot) return E_FAIL;
  *out = &g_root.iface;
  add(3);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE r_qi(IHTMLElement* This, REFIID riid, void** out) {
  (void)This; (void)riid;
  *out = NULL;
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE r_addref(IHTMLElement* This) { (void)This; return add(3); }
static ULONG STDMETHODCALLTYPE r_release(IHTMLElement* This) { (void)This; return rel(3, "root"); }
static HRESULT STDMETHODCALLTYPE r_insert(IHTMLElement* This, BSTR where, BSTR html) {
  (void)This;
  note("insert");
  WideCharToMultiByte(CP_ACP, 0, where, -1, g_page->where, sizeof g_page->where, NULL, NULL);
  WideCharToMultiByte(CP_ACP, 0, html, -1, g_page->html, sizeof g_page->html, NULL, NULL);
  return g_page->insertFails ? E_FAIL : S_OK;
}

static IWebBrowser2Vtbl g_browserVtbl;
static IDispatchVtbl g_docVtbl;
static IHTMLDocument3Vtbl g_doc3Vtbl;
static IHTMLElementVtbl g_rootVtbl;

IDispatch* FakePageOpen(struct FakePage* page) {
  g_page = page;
  page->log[0] = '\0';
  page->where[0] = page->html[0] = '\0';
  for (int i = 0; i < 4; ++i) page->refs[i] = 1; /* each held once by the page itself */
  g_browserVtbl.QueryInterface = b_qi;
  g_browserVtbl.AddRef = b_addref;
  g_browserVtbl.Release = b_release;
  g_browserVtbl.get_Document = b_document;
  g_docVtbl.QueryInterface = d_qi;
  g_docVtbl.AddRef = d_addref;
  g_docVtbl.Release = d_release;
  g_doc3Vtbl.QueryInterface = d3_qi;
  g_doc3Vtbl.AddRef = d3_addref;
  g_doc3Vtbl.Release = d3_release;
  g_doc3Vtbl.get_documentElement = d3_root;
  g_rootVtbl.QueryInterface = r_qi;
  g_rootVtbl.AddRef = r_addref;
  g_rootVtbl.Release = r_release;
  g_rootVtbl.insertAdjacentHTML = r_insert;
  g_browser.iface.lpVtbl = &g_browserVtbl;
  g_doc.iface.lpVtbl = &g_docVtbl;
  g_doc3.iface.lpVtbl = &g_doc3Vtbl;
  g_root.iface.lpVtbl = &g_rootVtbl;
  /* The browser's IDispatch is the same object: IWebBrowser2 begins with IDispatch's slots, but
     only the IUnknown slots are filled, which is all the walk asks of it. */
  return (IDispatch*)&g_browser.iface;
}
