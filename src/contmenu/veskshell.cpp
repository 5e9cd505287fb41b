// The four entry points of the shell extension, the only symbols the library exports
// (see veskshell.map).
#include "ContextMenuFactory.h"
#include "ShellExtRegistration.h"

using namespace vesk;

#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

VESK_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return GetClassObject(rclsid, riid, ppv);
}

VESK_EXPORT HRESULT DllCanUnloadNow() {
    return CanUnloadNow();
}

VESK_EXPORT HRESULT DllRegisterServer() {
    TRegistrationStore store;
    return RegisterServer(ModuleFileName(), store);
}

VESK_EXPORT HRESULT DllUnregisterServer() {
    TRegistrationStore store;
    return UnregisterServer(ModuleFileName(), store);
}
