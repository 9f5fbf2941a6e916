/*
 * One manual-reset event carries the request to end: a console event or RequestTermination sets
 * it, and it stays set, so a wait that begins later returns at once.
 */
#include "platform/signals.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE g_terminate = nullptr;  // set once before other threads start

BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(g_terminate);
  return TRUE;
}

}  // namespace

void PrepareTerminationWait() {
  g_terminate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WaitForTermination() { WaitForSingleObject(g_terminate, INFINITE); }

void RequestTermination() { SetEvent(g_terminate); }

}  // namespace platform
