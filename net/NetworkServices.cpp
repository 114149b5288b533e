/*
 * Passes the core's network requests on to the adapter settings and to the server objects the
 * application has set. A request that needs a server reads its pointer under m_objectsLock and
 * does nothing when it is null. Server starts go through OnExecutor, which posts them or, without
 * an executor, runs them on the caller's thread. The adapter settings call back through Exists,
 * IsRunning and Restart. Restart holds the lock while StartWebServer and OnExecutor take it again,
 * so it has to be recursive.
 */
#include "net/NetworkServices.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "fieldio/modbus/CModbusSlaveTcp.h"
#include "net/dhcp/CDhcpServer.h"
#include "net/dhcp/DhcpSettings.h"
#include "net/rc/CRCServer.h"
#include "net/sntp/SntpQuery.h"
#include "net/web/CWebServer.h"
#include "net/web/WebAccess.h"
#include "platform/ServiceExecutor.h"
#include "platform/net/AdapterBackend.h"

NetworkServices::NetworkServices()
    : m_adapters(*this, &TheAdapterBackend)
{
}

void NetworkServices::WriteAdapterSetting(int adapter, const std::string& subkey,
                                          const std::string& valueName, int variableNumber)
{
    m_adapters.WriteAdapterSetting(adapter, subkey, valueName, variableNumber);
}

void NetworkServices::WriteAdapterAddresses()
{
    m_adapters.WriteAdapterAddresses();
}

void NetworkServices::ReadAdapterAddresses()
{
    m_adapters.ReadAdapterAddresses();
}

void NetworkServices::WatchAdapterLinks()
{
    m_adapters.WatchAdapterLinks();
}

void NetworkServices::OnExecutor(std::function<void()> job)
{
    // Stays held while a job runs directly, so such a job may call back into this object only on
    // the same thread.
    std::scoped_lock lock(m_objectsLock);
    if (m_objects.executor)
        (void)m_objects.executor->Post(std::move(job));
    else
        job();
}

bool NetworkServices::Exists(AdapterService service)
{
    std::scoped_lock lock(m_objectsLock);
    switch (service) {
    case AdapterService::ModbusTcp:
        return m_objects.modbusTcp != nullptr;
    case AdapterService::WebServer:
        return m_objects.web != nullptr;
    case AdapterService::Dfue:
        // The DSfG stack is not one of m_objects; it is reached through its link, and the
        // temporary lives only for this test.
        return static_cast<bool>(HeldDsfgStack());
    }
    // Reached only by a value outside the enumeration, since each listed service returns in the
    // switch.
    return false;
}

bool NetworkServices::IsRunning(AdapterService service)
{
    std::scoped_lock lock(m_objectsLock);
    switch (service) {
    case AdapterService::ModbusTcp:
        return m_objects.modbusTcp && m_objects.modbusTcp->IsListening();
    case AdapterService::WebServer:
        return m_objects.web && m_objects.web->IsRunning();
    case AdapterService::Dfue: {
        // A named object keeps the stack held until the running test is done.
        HeldDsfgStack dsfg;
        return dsfg && dsfg->isDfueRunning() != 0;
    }
    }
    return false;
}

void NetworkServices::Restart(AdapterService service)
{
    std::scoped_lock lock(m_objectsLock);
    switch (service) {
    case AdapterService::ModbusTcp:
        if (CModbusSlaveTcp* slave = m_objects.modbusTcp)
            OnExecutor([slave] { (void)slave->Start(); });
        return;
    case AdapterService::WebServer:
        StartWebServer();
        return;
    case AdapterService::Dfue:
        // The stack is looked up when the job runs, not when it is posted, so one that is gone by
        // then is skipped.
        OnExecutor([] {
            if (HeldDsfgStack dsfg; dsfg)
                dsfg->restartDfue();
        });
        return;
    }
}

void NetworkServices::ConfigureDhcpServer()
{
    std::scoped_lock lock(m_objectsLock);
    CDhcpServer* dhcp = m_objects.dhcp;
    if (!dhcp)
        return;
    // Applied before the start is queued, so that the restarted server finds the new settings.
    ApplyDhcpSettings(*dhcp);
    // The restart joins the server thread, which must not wait on the caller's thread.
    OnExecutor([dhcp] { dhcp->Start(); });
}

void NetworkServices::UpdateDhcpSetting(int variableNumber)
{
    std::scoped_lock lock(m_objectsLock);
    if (CDhcpServer* dhcp = m_objects.dhcp)
        ApplyDhcpSetting(*dhcp, variableNumber);
}

// The free function has the same name, so its call needs the leading "::"; without it this method
// would call itself.
void NetworkServices::WritePasswordFile()
{
    // The file is written without the lock: it needs the server to exist, not the object.
    if (GetObjects().web)
        (void)::WritePasswordFile();
}

void NetworkServices::StartWebServer()
{
    std::scoped_lock lock(m_objectsLock);
    CWebServer* web = m_objects.web;
    if (!web)
        return;
    // Never on a worker of the web server itself: stopping it waits for every worker.
    OnExecutor([web] { web->Start(); });
}

void NetworkServices::UpdateRemoteCursor()
{
    std::scoped_lock lock(m_objectsLock);
    if (m_objects.rc)
        m_objects.rc->UpdateCursor();
}

int NetworkServices::SntpQuery(const std::string& server, double& offsetSeconds)
{
    // Works on a copy, so the caller's string stays as it was. No objects lock is taken, so a slow
    // time server does not hold up the other services.
    std::string address = server;
    return ::SntpQuery(address, offsetSeconds, SNTP_PORT, m_queryStop);
}
