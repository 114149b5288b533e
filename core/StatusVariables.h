#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// What the status codes and the two logs read and write in the variable database: the language
// texts, the value text of a variable named by a status text, and the variables the status codes
// keep (ErrorTab_0 .. ErrorTab_20, ErrorStatus, WarnStatus, HinStatus, the status bits of
// RU6100Status, MeasGasError_0 .. MeasGasError_5). The application installs the database's
// implementation at start-up; before that a built-in one keeps the values in memory and knows the
// few texts used here in German and English.
//
// Thread rules: any thread. ValueText and LangText may take CDataLock, so they are never called
// while the status lock is held; the writes only touch scalar values (no CDataLock).
class StatusVariables {
public:
    enum class Summary { Error, Warn, Hin };

    virtual ~StatusVariables() = default;

    // The current language column 0..2 (the value of Language).
    virtual int Language() const = 0;
    // Language text number in the current language.
    virtual std::string LangText(int number) const = 0;
    // The current value text of the variable with this name; nullopt when there is none.
    virtual std::optional<std::string> ValueText(std::string_view name) const = 0;
    // The current local time (CurrentLocalTime): UTC seconds plus DiffToUTC.
    virtual std::int64_t LocalTimeNow() const = 0;

    virtual void SetErrorTab(int word, std::uint16_t bits) = 0;
    virtual std::uint16_t GetErrorTab(int word) const = 0;
    virtual void SetSummary(Summary which, std::uint16_t value) = 0;
    virtual std::uint16_t GetSummary(Summary which) const = 0;
    // RU6100Status := (RU6100Status AND 0xF1FF) OR bits, in one atomic step.
    virtual void SetRu6100StatusBits(std::uint16_t bits) = 0;
    virtual std::uint16_t GetRu6100Status() const = 0;
    // MeasGasError_0 .. MeasGasError_5 := 0.
    virtual void ClearMeasGasErrors() = 0;
};

// The installed implementation (the built-in one when none is installed).
StatusVariables& GetStatusVariables();
// Installs the database's implementation (nullptr: back to the built-in one). At start-up or in
// tests, while no other thread uses the status codes.
void SetStatusVariables(StatusVariables* variables);

// The built-in implementation: values in memory, language 1 (English) unless set.
class MemoryStatusVariables : public StatusVariables {
public:
    int Language() const override { return m_language.load(std::memory_order_relaxed); }
    void SetLanguage(int language) { m_language.store(language, std::memory_order_relaxed); }
    std::string LangText(int number) const override;
    std::optional<std::string> ValueText(std::string_view name) const override;
    std::int64_t LocalTimeNow() const override;

    void SetErrorTab(int word, std::uint16_t bits) override;
    std::uint16_t GetErrorTab(int word) const override;
    void SetSummary(Summary which, std::uint16_t value) override;
    std::uint16_t GetSummary(Summary which) const override;
    void SetRu6100StatusBits(std::uint16_t bits) override;
    std::uint16_t GetRu6100Status() const override { return m_ru6100Status.load(); }
    void ClearMeasGasErrors() override { m_measGasErrorsCleared.fetch_add(1); }

    // Gives the variable name the value text (tests, and "#" texts before the database exists).
    void SetValueText(const std::string& name, const std::string& text);
    // For tests: the whole status word, and how often the MeasGasError values were cleared.
    void SetRu6100Status(std::uint16_t value) { m_ru6100Status.store(value); }
    int MeasGasErrorClears() const { return m_measGasErrorsCleared.load(); }

private:
    std::atomic<int> m_language{1};
    std::atomic<std::uint16_t> m_errorTab[21]{};
    std::atomic<std::uint16_t> m_summary[3]{};
    std::atomic<std::uint16_t> m_ru6100Status{0};
    std::atomic<int> m_measGasErrorsCleared{0};
    mutable std::mutex m_textsMutex;
    std::map<std::string, std::string, std::less<>> m_texts;
};
