// The stream of readings: the poll step, the settings read-back, the
// event-log walk and the link's life reach a subscriber as values, with no
// panel loaded at all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/desktop/state.h"
#include "device/link.h"
#include "device/port.h"
#include "monitor/monitor.h"
#include "readings/readings.h"
#include "tests/support/fake_backend.h"
#include "tests/support/program_fixture.h"

namespace {

struct Recorder : quorel::ReadingsSink {
    std::vector<std::string> events;
    std::vector<quorel::Reading> readings;
    std::vector<quorel::EventRecord> records;
    quorel::DeviceSettings settings;
    quorel::Identity identity;
    quorel::LinkLoss loss;

    void onConnected(const quorel::Identity& i) override { events.push_back("connected"), identity = i; }
    void onReading(const quorel::Reading& r) override { events.push_back("reading"), readings.push_back(r); }
    void onSettings(const quorel::DeviceSettings& s) override { events.push_back("settings"), settings = s; }
    void onEventLogStarted() override { events.push_back("log started"); }
    void onEventRecord(const quorel::EventRecord& r) override { events.push_back("record"), records.push_back(r); }
    void onEventLogFinished() override { events.push_back("log finished"); }
    void onClosed(const quorel::HostTime&) override { events.push_back("closed"); }
    void onLinkLost(const quorel::LinkLoss& l) override { events.push_back("lost"), loss = l; }
};

// Records the failures reported; the link's end reaches the stream from
// the monitor itself.
struct Observer : LinkObserver {
    std::vector<std::string> reported;
    void Report(const LocalMessage&) override { reported.push_back("report"); }
};

class ReadingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset_Application_State();
        fake.Install();
        fake.responder = [this](const std::string& command) -> std::string {
            const auto found = payloads.find(command);
            if (found == payloads.end()) {
                if (command.rfind("REL ", 0) == 0) return InstrumentReply(command, "#");
                return InstrumentReply(command);
            }
            return InstrumentReply(command, found->second);
        };
        Set_Readings_Stream(&stream);
        stream.subscribe(&recorder);
        SetLinkObserver(&observer);
    }
    void TearDown() override
    {
        Close_Device();
        SetLinkObserver(nullptr);
        stream.unsubscribe(&recorder);
        Set_Readings_Stream(nullptr);
        fake.Uninstall();
        Reset_Application_State();
    }
    void Connect()
    {
        Open_Device(0);
        ASSERT_TRUE(Link_Is_Open());
        Greet_Instrument("Quorel simulator");
    }

    FakeInstrument fake;
    quorel::ReadingsBus stream;
    Recorder recorder;
    Observer observer;
    std::map<std::string, std::string> payloads{
        {"ID", "Mill 2 SN 0042 FW 1.20"}, {"RDN", "Mast 3"}, {"RTZ", "x"}, {"RDST", "0"}, {"USB", "5.02"},
        {"TM", "21.5"}, {"RH", "--"}, {"TIME", "17.12.2026 05:10:00 DO"}, {"RV", "-123"}, {"RS", "1"},
        {"BV", "400"}, {"BS", "?"}, {"YV", "15"}, {"YS", "0"}, {"PNT", "2"},
        {"REL 1", "2026-12-17 05:00:00 012 000 100 21.5 45.0%"}};
};

TEST_F(ReadingsTest, EveryStepReachesTheSubscriberWithNoReadingKeptAsSuch)
{
    Connect();
    EXPECT_EQ(recorder.identity.id, "Mill 2 SN 0042 FW 1.20");
    EXPECT_EQ(recorder.identity.port, "Quorel simulator");

    // 80 steps: one whole round of the schedule.
    for (int step = 0; step < 80; ++step) Poll_Device();
    ASSERT_EQ(recorder.readings.size(), 80u);

    const quorel::Reading& first = recorder.readings.front();
    ASSERT_TRUE(first.negativeField.value.has_value());
    EXPECT_DOUBLE_EQ(*first.negativeField.value, -1.23);
    EXPECT_EQ(first.negativeField.state, 1);
    EXPECT_DOUBLE_EQ(*first.positiveField.value, 3.99);  // beyond the limit: full scale
    EXPECT_FALSE(first.positiveField.state.has_value());  // "?" is no reading
    EXPECT_DOUBLE_EQ(*first.discharge.value, 1.5);

    int climate = 0, clock = 0;
    for (const quorel::Reading& r : recorder.readings) {
        if (r.climateRead) {
            ++climate;
            EXPECT_DOUBLE_EQ(r.usbVoltage.value_or(0), 5.02);
            EXPECT_DOUBLE_EQ(r.temperature.value_or(0), 21.5);
            EXPECT_FALSE(r.humidity.has_value());
            EXPECT_EQ(r.humidityText, "--");
        }
        if (r.clockRead) {
            ++clock;
            EXPECT_EQ(r.instrumentClock, "17.12.2026 05:10:00 DO");
        }
        EXPECT_GT(r.time.utcMs, 0);
    }
    EXPECT_EQ(climate, 4);
    EXPECT_EQ(clock, 16);
    for (std::size_t i = 1; i < recorder.readings.size(); ++i)
        EXPECT_GE(recorder.readings[i].time.monotonicNs, recorder.readings[i - 1].time.monotonicNs);

    EXPECT_EQ(recorder.settings.name, "Mast 3");
    EXPECT_FALSE(recorder.settings.timeZone.has_value());
    EXPECT_FALSE(recorder.settings.summerTime);

    // The first step read the settings back, then the log: pointer 2, so
    // slot 1 holds the newest record and slot 0 is empty.
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].slot, 1);
    EXPECT_EQ(recorder.records[0].discharge, "100");
    const std::vector<std::string> start(recorder.events.begin(), recorder.events.begin() + 7);
    EXPECT_EQ(start, (std::vector<std::string>{"connected", "settings", "reading", "log started", "record",
                                               "log finished", "reading"}));
}

TEST_F(ReadingsTest, LinkLossMidStepPublishesNoPartialReadingAndTheLoss)
{
    Connect();
    Poll_Device();
    const std::size_t before = recorder.readings.size();
    // The instrument stops answering "BV" halfway through the next step.
    payloads.erase("BV");
    fake.responder = [responder = fake.responder](const std::string& command) {
        return command == "BV" ? std::string("garbage") : responder(command);
    };
    Poll_Device();
    EXPECT_FALSE(Link_Is_Open());
    EXPECT_EQ(recorder.readings.size(), before);
    EXPECT_EQ(recorder.events.back(), "lost");
    EXPECT_EQ(observer.reported.size(), 1u);

    // Nothing more comes without a link.
    Poll_Device();
    EXPECT_EQ(recorder.events.back(), "lost");
}

TEST_F(ReadingsTest, AnOrdinaryCloseIsNotALoss)
{
    Connect();
    Poll_Device();
    Close_Device();
    EXPECT_EQ(recorder.events.back(), "closed");
    EXPECT_TRUE(observer.reported.empty());
}

// A subscriber that unsubscribes another while being called does not break
// the delivery of the current value to the rest.
TEST(ReadingsBus, SubscribersMayLeaveDuringADelivery)
{
    quorel::ReadingsBus bus;
    struct Leaver : quorel::ReadingsSink {
        quorel::ReadingsBus* bus = nullptr;
        quorel::ReadingsSink* victim = nullptr;
        int seen = 0;
        void onReading(const quorel::Reading&) override
        {
            ++seen;
            bus->unsubscribe(victim);
        }
    };
    Leaver a, b;
    a.bus = &bus;
    a.victim = &b;
    bus.subscribe(&a);
    bus.subscribe(&b);
    bus.subscribe(&a);  // once only
    bus.reading({});
    EXPECT_EQ(a.seen, 1);
    EXPECT_EQ(b.seen, 0);  // left before its turn
    bus.reading({});
    EXPECT_EQ(a.seen, 2);
    EXPECT_EQ(b.seen, 0);
}

}  // namespace
