/* Recording fakes of a browser, its document and root element for the script-error walk's test. */
#pragma once

#ifdef __cplusplus
#include <oaidl.h>
extern "C" {
#endif

struct FakePage {
  /* What the fakes answer. */
  int browserAnswers; /* the dispatch object gives IWebBrowser2 */
  int hasDocument;    /* get_Document yields a document */
  int isHtml;         /* the document gives IHTMLDocument3 */
  int hasRoot;        /* get_documentElement yields an element */
  int insertFails;
  /* What was asked: steps separated by ';', the inserted position and text, references held. */
  char log[512];
  char where[32];
  char html[256];
  long refs[4]; /* browser, document, document3, root */
};

/* Resets the page and returns the browser's dispatch object (held by the page). */
IDispatch* FakePageOpen(struct FakePage* page);

#ifdef __cplusplus
}
#endif
