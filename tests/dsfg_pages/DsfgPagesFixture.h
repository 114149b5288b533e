#pragma once

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/archive/C_DSfGKlt.h"
#include "dsfg/stack/C_DSfGApi.h"
#include "dsfg/stack/DsfgApiMsg.h"
#include "dsfg/stack/DsfgProductParts.h"
#include "tests/dsfg/FakeDsfgValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// Texts in the messages of failed checks.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The DSfG pages over a running stack on a fresh device folder. The archives hold records written
// by the archive writer before the stack starts (values, type letters and statuses from fake
// values) and, while the test runs, records the stack itself writes. Capacities are limited to
// CapacityLimit(). The stack's change notices are collected and handed to the pages by
// DeliverNotice, as the top-level dialog does on the GUI thread.
class DsfgPagesFixture : public testing::Test {
protected:
    // Group indexes (AG number - 1) and their trigger kinds in the device's table.
    static constexpr int ANALYSIS_GROUP = 2; // AG3, written by every analysis of its stream
    static constexpr int QUARTER_GROUP = 14; // AG15, the largest group
    static constexpr int DAY_GROUP = 6;      // AG7

    virtual int CapacityLimit() const { return 40; }

    void SetUp() override
    {
        ResetAllVarsToDefault();
        SetU16(Var::Language, 0);
        SetU16(Var::FrontkeyStatus, 0);
        config = C_DSfGGroupConfig::WithCapacityLimit(CapacityLimit());
    }
    void TearDown() override { Stop(); }

    // Gives every channel of the group the type letter and status, channel c the value base + c.
    void SetChannels(int stream, int group, char type, std::uint8_t status, std::uint32_t base)
    {
        for (int c = 0; c < config.channelCount(group); ++c)
            SetChannel(stream, group, c, type, status, base + static_cast<std::uint32_t>(c));
    }
    void SetChannel(int stream, int group, int channel, char type, std::uint8_t status,
                    std::uint32_t value)
    {
        const int id = config.valueIdOf(group, channel, config.entityRestriction(group));
        ASSERT_GE(id, 0) << group << "/" << channel;
        values.types[{id, stream}] = type;
        values.statuses[{id, stream}] = status;
        values.ints[{id, stream}] = value;
        values.floats[{id, stream}] = static_cast<float>(value) + 0.5f;
    }
    // Writes n records of the current fake values into the group (before Start).
    void Write(int stream, int group, int n)
    {
        C_DSfGKlt writer(config, &values);
        ASSERT_EQ(writer.setup(stream, 4), 1);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(writer.writeRecord(group, DSFG_KIND_ANALYSIS, 0), 1);
    }

    // Starts the stack on the archives written so far and links it for the pages.
    void Start()
    {
        DsfgApiOptions options;
        options.parts = DsfgProductParts(config);
        options.groupConfig = config;
        api = std::make_unique<C_DSfGApi>(std::move(options));
        ASSERT_EQ(api->Init(), 1);
        ASSERT_EQ(api->setArchiveStreams(4), 1);
        ASSERT_TRUE(WaitUntil([&] { return api->getGroupCapacity(3, DAY_GROUP) > 0; }));
        links.emplace([this](ServiceLinks& l) {
            l.dsfgStack = api.get();
            l.ui = &bridge;
        });
        bridge.Take();
    }
    void Stop()
    {
        links.reset();
        if (api)
            api->Exit();
        api.reset();
    }

    // Sets the page up and shows it as the top-level dialog does.
    template <class Page> static void ShowPage(Page& page)
    {
        page.OnInitDialog();
        page.UpdateTexts();
        page.resize(640, 216);
        page.show();
    }

    // Waits until the stack has written or cleared, then hands its notices to the pages.
    bool WaitForLast(int stream, int group, std::int64_t last)
    {
        return WaitUntil([&] { return api->getLastOrdinal(stream, group) == last; });
    }
    // Waits for the stack's notice of the group (it follows the write or clear when the file is
    // closed), then hands every notice so far to the pages.
    template <class... Pages> bool DeliverNotice(int stream, int group, Pages&... pages)
    {
        if (!WaitUntil([&] { return bridge.Has(stream, group); }))
            return false;
        for (const auto& [s, g] : bridge.Take())
            (pages.OnArchiveChanged(s, g), ...);
        return true;
    }

    // The top-level dialog's side of the links: keeps the archive notices.
    class NoticeBridge : public UiBridge {
    public:
        void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
        {
            if (message != WM_GC_DSFG)
                return;
            const std::scoped_lock lock(m_lock);
            m_notices.emplace_back(wParam, lParam);
        }
        void SetLanguage() override {}
        void RefreshDetailPage() override {}
        bool Has(int stream, int group)
        {
            const std::scoped_lock lock(m_lock);
            return std::find(m_notices.begin(), m_notices.end(),
                             std::pair<std::uintptr_t, std::intptr_t>(stream, group)) !=
                   m_notices.end();
        }
        std::vector<std::pair<std::uintptr_t, std::intptr_t>> Take()
        {
            const std::scoped_lock lock(m_lock);
            return std::exchange(m_notices, {});
        }

    private:
        std::mutex m_lock;
        std::vector<std::pair<std::uintptr_t, std::intptr_t>> m_notices;
    };

    struct AppFirst {
        AppFirst() { QtPointerTestApp(); }
    } app;
    TempDevice device;
    C_DSfGGroupConfig config;
    FakeDsfgValues values;
    NoticeBridge bridge;
    std::unique_ptr<C_DSfGApi> api;
    std::optional<ScopedLinks> links;
};
