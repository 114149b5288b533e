#pragma once

#include "core/links/NetLink.h"
#include "net/adapter/AdapterSettings.h"
#include "platform/WakeFd.h"

#include <functional>
#include <mutex>
#include <string>

class CDhcpServer;
class CRCServer;
class CModbusSlaveTcp;
class CWebServer;
class ServiceExecutor;

// The network services of the core's links: the adapter settings, the servers and the
// time-server query. The application owns one, fills in the objects it created and links it;
// each service joins here as it is built, and one that is not there does nothing.
class NetworkServices : public NetServices, private AdapterServiceControl {
public:
    NetworkServices();

    // The objects the services start, stop and configure; null while they do not exist. The
    // application sets them before it links this object and clears them before it deletes them;
    // a service uses an object only under the lock that SetObjects takes, so an object cleared
    // here is out of use once SetObjects returns.
    struct Objects {
        ServiceExecutor* executor = nullptr;  // starts and stops servers off the caller's thread
        CRCServer* rc = nullptr;              // the remote-display server
        CWebServer* web = nullptr;            // the web server
        CModbusSlaveTcp* modbusTcp = nullptr; // the Modbus TCP slave
        CDhcpServer* dhcp = nullptr;          // the DHCP server
    };

    void SetObjects(const Objects& objects)
    {
        std::scoped_lock lock(m_objectsLock);
        m_objects = objects;
    }
    Objects GetObjects() const
    {
        std::scoped_lock lock(m_objectsLock);
        return m_objects;
    }

    void WriteAdapterSetting(int adapter, const std::string& subkey, const std::string& valueName,
                             int variableNumber) override;
    void WriteAdapterAddresses() override;
    void ReadAdapterAddresses() override;
    void WatchAdapterLinks() override;
    void ConfigureDhcpServer() override;
    // Nothing without a DHCP server.
    void UpdateDhcpSetting(int variableNumber) override;
    // Rewrites the password file of the protected web area while the web server exists.
    void WritePasswordFile() override;
    // Posts CWebServer::Start to the executor (at once without one) while the web server exists.
    void StartWebServer() override;
    void UpdateRemoteCursor() override;
    int SntpQuery(const std::string& server, double& offsetSeconds) override;
    // Ends a running time-server query at once (code 1) and every later one; before shut-down
    // joins the query's thread. Any thread.
    void CancelQueries() { m_queryStop.Set(); }

private:
    // The services on the adapters: the Modbus TCP slave, the web server and the DSfG stack's
    // DFU link (reached through the links).
    bool Exists(AdapterService service) override;
    bool IsRunning(AdapterService service) override;
    void Restart(AdapterService service) override;
    // Runs job on the service executor, or at once without one.
    void OnExecutor(std::function<void()> job);

    // Recursive: a restart asked by the link watch runs inside its own check.
    mutable std::recursive_mutex m_objectsLock;
    Objects m_objects;
    AdapterSettings m_adapters;
    WakeFd m_queryStop; // set by CancelQueries
};
