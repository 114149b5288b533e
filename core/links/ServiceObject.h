#pragma once

// An interface object that the application creates at start-up, owns, and at shut-down stops and
// deletes (analysis controller, Modbus slaves, telegram transmitters, Wago driver, web, DHCP and
// remote-display servers). Stop must be harmless when the object never started, and may be
// called twice.
class ServiceObject {
public:
    virtual ~ServiceObject() = default;
    virtual void Stop() = 0;
};
