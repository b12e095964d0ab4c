#pragma once
// What the shell and the pages' bridge module (page_bridge.cpp, loaded into WebKit's web process)
// say to each other, as user messages between the web view and its page.
//
// module -> shell, for every new document of a page's main frame, before its scripts run:
//   kReadyMessage (t)        the document's id: random, never 0
// shell -> module, a large answer of a call that the document made (answer_bytes.h), after the
// call's reply "#<token>":
//   kAnswerMessage (stt)     the delivery's token (random, answer_bytes.h), the answer's size in
//                            bytes and the calling document's id; one descriptor: a memory file of
//                            exactly that size
// module -> shell, the reply to kAnswerMessage once it is done with it:
//   (s)                      one of the outcomes below
// The module hands the answer's text to the page in slices, through the page bridge's
//   window.__LARCHBOW__.deliver(token, status, text)
// status kSliceMore or kSliceLast with a slice of the text, in order; or kSliceError with the text of
// an error instead, which rejects the call. deliver answers true when a call of the page waits on
// the token and took what it was handed; false when none does, and then the page keeps nothing of
// it. The module first asks with an empty kSliceMore slice, asks again for a while when no call
// waits yet (the reply may reach the page's script after the message reaches the module), and
// drops the delivery when none comes to wait, or when deliver answers false later on.
namespace lb::page_bridge {

inline constexpr const char* kReadyMessage = "larchbow-bridge-ready";
inline constexpr const char* kAnswerMessage = "larchbow-answer";

inline constexpr const char* kSliceMore = "more";
inline constexpr const char* kSliceLast = "last";
inline constexpr const char* kSliceError = "error";

// Outcomes of a delivery.
inline constexpr const char* kDelivered = "delivered";  // every slice reached the page
inline constexpr const char* kFailed = "failed";        // the page was told of an error instead
inline constexpr const char* kDropped = "dropped";      // the calling document is gone, or no call
                                                        // of it waits on the token: nobody to tell

// The page's origin: only its documents get anything.
inline constexpr const char* kPageOrigin = "app://localhost";

}  // namespace lb::page_bridge
