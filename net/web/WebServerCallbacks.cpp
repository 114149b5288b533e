#include "net/web/WebServerCallbacks.h"

#include "core/links/NetLink.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"

namespace {

void OnInterfaceWebserverChange()
{
    TheNetServices().StartWebServer();
}

// Takes effect with the next request; the server goes on running.
void OnArchivePasswordChange()
{
    TheNetServices().WritePasswordFile();
}

} // namespace

void RegisterWebServerCallbacks()
{
    RegisterVarCallbacks(Var::InterfaceWebserver, &OnInterfaceWebserverChange, nullptr);
    RegisterVarCallbacks(Var::ArchivePassword, &OnArchivePasswordChange, nullptr);
}
