#pragma once

#include "core/vars/VarDescriptor.h"

#include <cstddef>
#include <cstdint>

// The DSfG side's access to values: by value id (0..464) and stream index (0..3), served by a
// program variable or a mean-value cell (dsfg/values/DsfgValueMaps.h). Holds no state of its own:
// callers make one where they need it. Every failure (an id, type or representation outside the
// tables) is answered with 0 or false and one trace line.
//
// The operations run in the DSfG manager thread; getDescriptor also from callers of the API, and
// reads only constant tables. Variable texts and 64-bit values are read under CDataLock, writes go
// through the access layer.
//
// Representations: 1 text, 2 signed integer, 3 decimal, 4 exponent form, 5 flag, 6 hexadecimal,
// 7 time ("%08lX" of DSfG seconds), 8 by the value's type. Type letters: 'F' float, 'L' signed,
// 'U' unsigned, lower case for an invalid value, 0 for none.
class C_DSfG_Global {
public:
    virtual ~C_DSfG_Global() = default;

    virtual char getValueType(int valueId, int stream);
    // The display name or unit as DSfG text; false when it does not fit.
    virtual bool getPlaintext(int valueId, int stream, char* buffer, std::size_t size);
    virtual bool getUnit(int valueId, int stream, char* buffer, std::size_t size);
    virtual float getFloat(int valueId, int stream);
    virtual std::int32_t getLong(int valueId, int stream);
    virtual std::uint32_t getULong(int valueId, int stream);
    // A variable is written through the DSfG write rules; a cell takes the value as it is.
    virtual bool setFloat(int valueId, int stream, float value);
    virtual bool setULong(int valueId, int stream, std::uint32_t value);
    // For a variable: 2 while an error is active and kindMask has a bit of 1, 2, 4 or 16 (else 0),
    // 5 for kind 32 or 64, 0 otherwise. For a cell its status byte; 1 for an unknown id.
    virtual std::uint8_t getStatus(int valueId, int stream, std::uint32_t kindMask);
    // Stores a cell's status byte; a variable's status cannot be set (trace, true).
    virtual bool setStatus(int valueId, int stream, std::uint32_t kindMask, std::uint8_t status);
    // The value as text of the representation into buffer (NUL-terminated); false when the
    // buffer is too small for the representation or there is no answer.
    virtual bool read(int valueId, int representation, int stream, char* buffer, std::size_t size);
    // Writes a value given as text of the representation; the whole text must parse.
    virtual bool write(int valueId, int representation, int stream, const char* text);
    // The write of a variable under an access code: opens access with the codes, writes, and
    // closes access again at once. Cells are not written this way.
    virtual void write(const char* code1, const char* code2, int valueId, int representation,
                       int stream, const char* text);

    // The stream's event number and its local time; stream 4 sets all four.
    void Set_DSfGEvent(int stream, std::int32_t event, std::int64_t localTime);
    // Bit input + 8 of the stream's Wago input word; 0 for an input above 9.
    int Get_WagoKontaktEingang(int stream, int input);
    // DSfG texts of the settings; false for a null buffer or one below the size given, and for
    // another bus than 0 or 1.
    bool getLoginName(char* buffer, std::size_t size);    // size >= 13
    bool getManufacturer(char* buffer, std::size_t size); // its choice text
    bool getDeviceType(char* buffer, std::size_t size);   // any size that fits
    bool getSoftwareVersion(char* buffer, std::size_t size);
    // The stored password of the bus, for the login of the central station only: it is never
    // served as a value. False while none is set, so an empty password never opens the login, and
    // while it holds a character the bus cannot carry (kept by an older version), so that no '?'
    // stands for it.
    bool getBusPassword(int bus, char* buffer, std::size_t size);  // size >= 17
    bool getExtAddresses(int bus, char* buffer, std::size_t size); // size >= 17
    bool isFreezeAllowed(int bus);
    bool isTimeSyncSource(int bus);
    // For the central station's commands: written without an access code; while access is
    // closed it is opened with the device's own code word for this one write only.
    bool setBusPassword(int bus, const char* dsfgText);
    bool setLoginName(const char* dsfgText);
    // DSfGZentState: 0 not connected, 1 or 2 connected over bus 0 or 1.
    void setZentState(int bus, bool connected);
    // The variable that names a value (its own, or the mean's source); null for none.
    const VarDescriptor* getDescriptor(int valueId, int stream);

private:
    bool openOwnAccess();
    bool writeWhileOpen(const VarDescriptor& var, const char* dsfgText);
};

// A local-time difference d (seconds) as a UTC difference from now: d less the change of the
// zone's offset between now and now + d.
std::int64_t ConvertLocalTimediffToUTCTimeDiff(std::int64_t d);
// A clock setting received on DSfG bus 0 or 1 (source 1 or 2) from the entity with the letter
// sender; the clock rules decide whether it applies. Other buses do nothing.
void SyncClockFromDsfg(int bus, std::int64_t d, char sender);
