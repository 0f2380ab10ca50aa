#include <windows.h>

// Loading initialises nothing and unloading closes nothing; thread
// notifications are of no use to a library without per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
