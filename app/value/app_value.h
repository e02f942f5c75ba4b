// The translation catalogues ":/value/en_US.qm" and ":/value/zh_CN.qm"
// (contexts BrightcastDialog, NoStreamProjectionDialog, SharedUpdater). They
// live in a static library, so a program calls InitAppValueResources() once
// before loading a catalogue. UI thread.
#ifndef APP_VALUE_APP_VALUE_H_
#define APP_VALUE_APP_VALUE_H_

void InitAppValueResources();

#endif  // APP_VALUE_APP_VALUE_H_
