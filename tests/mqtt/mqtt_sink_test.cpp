// SPDX-License-Identifier: MIT
// The MQTT output against a real broker on 127.0.0.1: everything recorded
// arrives once, in order, across a broker restart within the buffer bound;
// beyond the bound the dropped messages are counted exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "broker.h"
#include "mqtt_sink.h"

using dq76180b::tool::MqttOptions;
using dq76180b::tool::MqttSink;
using nlohmann::json;

namespace {

// Drives MqttSink against a live broker and compares what a subscriber received with what was
// recorded. A typical test starts a Broker, attaches a Subscriber, connects the sink, records
// numbered rows, calls finish() and reduces the received list with sequence() to distinct row
// numbers. A restarted broker keeps its port and a cleanly stopped one its sessions, so sink and
// subscriber find their way back by themselves. Other tests look at refused settings, credentials,
// TLS failures and URL parsing, where mostly the error text is checked.
constexpr char kPrefix[] = "test/stand1/card0";

// Uses the plain listener; QoS, buffer and the rest keep the defaults of MqttOptions unless a test
// changes them.
MqttOptions options_for(const dqtest::Broker &broker) {
    MqttOptions options;
    options.url = broker.url();
    options.topic_prefix = kPrefix;
    // Only a bound for a broker that never answers: a busy machine may be slow.
    options.connect_timeout = std::chrono::seconds(30);
    return options;
}

std::unique_ptr<MqttSink> connect(const MqttOptions &options) {
    std::string error;
    auto sink = MqttSink::connect(options, "samples", error);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers that go on to use the sink must check it for null themselves.
    EXPECT_NE(sink, nullptr) << error;
    return sink;
}

void record_rows(MqttSink &sink, int first, int count) {
    // `seq` is what sequence() reads back; the other fields are the same in every row. With first
    // 10000 and count 300 the rows are 10000 to 10299.
    for (int i = first; i < first + count; ++i) sink.record(json{{"seq", i}, {"card", 0}, {"values", {1.5, 2.5}}});
}

// The sequence numbers of the sample messages in the order they first
// arrived: QoS 1 delivers at least once, so a reconnection of the publisher
// or the subscriber may bring a message again.
std::vector<int> sequence(const std::vector<dqtest::Received> &messages) {
    std::vector<int> order;
    std::set<int> seen;
    for (const auto &m : messages) {
        // Must come before the parse: a status payload such as online is not JSON, and
        // json::parse() would throw.
        if (m.topic != std::string(kPrefix) + "/samples") continue;
        const int seq = json::parse(m.payload).at("seq").get<int>();
        // insert() reports true only for a new number, so 0, 1, 1, 0, 2 becomes 0, 1, 2. A wrong
        // order stays visible: 0, 2, 1 is returned as it is.
        if (seen.insert(seq).second) order.push_back(seq);
    }
    return order;
}

// Until `count` distinct rows arrived, or the deadline.
bool wait_for_rows(dqtest::Subscriber &subscriber, size_t count,
                   std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    // Counts distinct rows and not messages, or else repeated deliveries could end the wait before
    // the last rows are in.
    return subscriber.wait_until([count](const auto &messages) { return sequence(messages).size() >= count; },
                                 deadline);
}

// For a failure message: where the received order leaves the expected one.
std::string first_difference(const std::vector<int> &got, const std::vector<int> &want) {
    // Ends at the first mismatch or at the end of the shorter list. Got 0, 1, 3 against want 0, 1,
    // 2, 3 gives "at 2: got 3, want 2 (3 received)"; got 0, 1 alone gives "at 2: got end, want 2
    // (2 received)".
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "none";
    return "at " + std::to_string(i) + ": got " + (i < got.size() ? std::to_string(got[i]) : "end") + ", want " +
           (i < want.size() ? std::to_string(want[i]) : "end") + " (" + std::to_string(got.size()) + " received)";
}

// The second argument is a count and not an end: range(3, 2) is 3, 4.
std::vector<int> range(int first, int count) {
    std::vector<int> numbers;
    for (int i = first; i < first + count; ++i) numbers.push_back(i);
    return numbers;
}

// Finishes the stream; rows 0 to count - 1 must have arrived, in order.
void finish_with_every_row(MqttSink &sink, dqtest::Subscriber &subscriber, int count) {
    EXPECT_TRUE(sink.finish(json::object(), std::chrono::seconds(30)));
    // The subscriber may still be receiving when finish() returns. The result is ignored, because
    // the comparison below fails anyway if rows are absent and says where.
    wait_for_rows(subscriber, static_cast<size_t>(count), std::chrono::seconds(30));
    const std::vector<int> received = sequence(subscriber.messages());
    EXPECT_EQ(received, range(0, count)) << first_difference(received, range(0, count));
}

TEST(MqttSink, RowsArriveAsOneMessageEachInOrderWithTheStatusAround) {
    dqtest::Broker broker;
    // Attached before the sink connects, so that the first online status is also the first message
    // in the list. The filter takes in both the status and the samples topic.
    dqtest::Subscriber subscriber(broker.port(), "test/#");
    auto sink = connect(options_for(broker));
    ASSERT_NE(sink, nullptr);
    record_rows(*sink, 0, 500);
    EXPECT_TRUE(sink->finish(json::object(), std::chrono::seconds(10)));
    // The row count is tested first, so back() is never called on an empty list. Offline must be
    // the last message, which shows that it came after the rows.
    ASSERT_TRUE(subscriber.wait_until([](const auto &messages) {
        return sequence(messages).size() >= 500 && messages.back().payload == "offline";
    }));
    const auto messages = subscriber.messages();
    EXPECT_EQ(sequence(messages), range(0, 500));
    // Index 1, as index 0 holds the online status. Comparing parsed JSON leaves the order of the
    // keys out of the test.
    EXPECT_EQ(json::parse(messages[1].payload), (json{{"seq", 0}, {"card", 0}, {"values", {1.5, 2.5}}}));
    EXPECT_EQ(messages.front().topic, std::string(kPrefix) + "/status");
    EXPECT_EQ(messages.front().payload, "online");
    EXPECT_EQ(messages.back().topic, std::string(kPrefix) + "/status");
    EXPECT_EQ(messages.back().payload, "offline");
    // Only rows count here; the two status messages are not included.
    EXPECT_EQ(sink->counts().published, 500u);
    EXPECT_EQ(sink->counts().dropped, 0u);
}

// At every QoS: a burst far beyond what the broker takes in flight, and a
// clean restart of the broker while the tool keeps recording.
TEST(MqttSink, EveryQosDeliversABurstAndAcrossABrokerRestart) {
    for (const int qos : {0, 1, 2}) {
        SCOPED_TRACE("QoS " + std::to_string(qos));
        // A new broker for each QoS, so that no session or stored message carries over from the
        // previous round.
        dqtest::Broker broker;
        // Matches test/stand1/card0/samples and leaves out the status, which has one level less.
        dqtest::Subscriber subscriber(broker.port(), "test/+/+/samples");
        MqttOptions options = options_for(broker);
        options.qos = qos;
        // More than the 10500 rows of the whole test, so nothing may be dropped even if the broker
        // took none of them for a while.
        options.buffer = 20000;
        auto sink = connect(options);
        ASSERT_NE(sink, nullptr);
        record_rows(*sink, 0, 10000);
        // The burst must be through before the broker stops; otherwise rows at QoS 0, which are
        // never acknowledged, could be lost in the restart.
        ASSERT_TRUE(wait_for_rows(subscriber, 10000))
            << sequence(subscriber.messages()).size() << " of 10000 arrived";
        broker.stop();
        record_rows(*sink, 10000, 300);  // held while the broker is away
        broker.start();
        record_rows(*sink, 10300, 200);
        finish_with_every_row(*sink, subscriber, 10500);
        // 10000 before the stop, 300 during it and 200 after make 10500.
        EXPECT_EQ(sink->counts().published, 10500u);
        EXPECT_EQ(sink->counts().dropped, 0u);
    }
}

// What the broker had not acknowledged when it died goes again to the next
// one. The broker is paused first, so that nothing of it is acknowledged.
TEST(MqttSink, MessagesInFlightWhenTheBrokerDiesAreSentAgain) {
    // QoS 0 is left out, as it knows no acknowledgement and so nothing to send again.
    for (const int qos : {1, 2}) {
        SCOPED_TRACE("QoS " + std::to_string(qos));
        dqtest::Broker broker;
        dqtest::Subscriber subscriber(broker.port(), "test/+/+/samples");
        // Saves the subscriber's session, so that the crash below keeps it.
        broker.stop();
        broker.start();
        MqttOptions options = options_for(broker);
        options.qos = qos;
        auto sink = connect(options);
        ASSERT_NE(sink, nullptr);
        record_rows(*sink, 0, 100);
        // With these 100 rows delivered before the pause, the ones in flight later are just the
        // 200 recorded after it.
        ASSERT_TRUE(wait_for_rows(subscriber, 100));
        broker.pause();
        record_rows(*sink, 100, 200);
        // Bounds the polling below, so that a sink that never gets 200 messages out fails the
        // assertion instead of hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sink->counts().in_flight < 200 && std::chrono::steady_clock::now() < end) usleep(1000);
        // The kill proves something only if all 200 rows are sent and unacknowledged at that
        // moment.
        ASSERT_EQ(sink->counts().in_flight, 200u);
        broker.kill();
        broker.start();
        // Recorded after the crash, these rows must still arrive behind the 200 that are sent
        // again: 100 + 200 + 100 = 400 in order.
        record_rows(*sink, 300, 100);
        finish_with_every_row(*sink, subscriber, 400);
    }
}

// The broker publishes the last will when it throws the tool off; the tool
// says online again on its next connection.
TEST(MqttSink, TheStatusSaysOnlineOnEveryConnection) {
    dqtest::Broker broker;
    const std::string status = std::string(kPrefix) + "/status";
    dqtest::Subscriber subscriber(broker.port(), status);
    auto sink = connect(options_for(broker));
    ASSERT_NE(sink, nullptr);
    // Makes sure that the first online status has been seen before the session is taken over.
    ASSERT_TRUE(subscriber.wait_for(1));
    // The id must equal the one the sink uses, or the broker would see two unrelated clients and
    // throw nobody off. For host lab and process 4711 it is dq76180b-lab-4711.
    dqtest::take_over(broker.port(),
                      "dq76180b-" + dq76180b::tool::local_hostname() + "-" + std::to_string(getpid()));
    // An online counts only after an offline: online, offline, online gives true, while online,
    // online gives false, since the first one belongs to the original connection.
    const auto online_after_offline = [](const std::vector<dqtest::Received> &messages) {
        bool offline = false;
        for (const auto &m : messages) {
            if (m.payload == "offline") offline = true;
            else if (offline && m.payload == "online") return true;
        }
        return false;
    };
    EXPECT_TRUE(subscriber.wait_until(online_after_offline, std::chrono::seconds(15)));
    // Shows that the sink still takes rows and finishes after it was thrown off.
    record_rows(*sink, 0, 10);
    EXPECT_TRUE(sink->finish(json::object(), std::chrono::seconds(10)));
}

// Each failed attempt doubles the pause before the next: 0.5 s, 1 s, 2 s...
// Only lower bounds are asserted; a busy machine makes the pauses longer.
TEST(MqttSink, ReconnectionsBackOff) {
    dqtest::Broker broker;
    auto sink = connect(options_for(broker));
    ASSERT_NE(sink, nullptr);
    broker.stop();
    // Takes over the port the stopped broker left, so the sink's attempts end up here. Each
    // connection is closed at once, without an MQTT answer, and so counts as a failed attempt.
    const auto times = dqtest::accept_times(broker.port(), 3, std::chrono::seconds(20));
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        // The pause of 0.5 s lies before the first attempt, so the gaps measured are the following
        // ones, nominally 1 s and 2 s. The bounds are 900 << 0 = 900 ms and 900 << 1 = 1800 ms, a
        // tenth below.
        EXPECT_GE(gap.count(), 900 << (i - 1)) << "between attempts " << i << " and " << i + 1;
    }
}

// Rows name their card; those that do not belong to the header's card.
TEST(MqttSink, RowsOfEachCardGoUnderThatCardsTopic) {
    dqtest::Broker broker;
    dqtest::Subscriber subscriber(broker.port(), "dq76180b/+/+/interrupts");
    // Not from options_for(), whose fixed topic prefix would hide the part of the topic that names
    // the card.
    MqttOptions options;
    options.url = broker.url();
    std::string error;
    auto sink = MqttSink::connect(options, "interrupts", error);
    ASSERT_NE(sink, nullptr) << error;
    // The header names card 2, which the third row below falls back to as it has no card of its
    // own. The expected topics are therefore card1, card0 and card2.
    sink->begin(json{{"card", 2}});
    for (const json &row : {json{{"event", 1}, {"card", 1}}, json{{"event", 2}, {"card", 0}}, json{{"event", 3}}})
        sink->record(row);
    EXPECT_TRUE(sink->finish(json::object(), std::chrono::seconds(10)));
    ASSERT_TRUE(subscriber.wait_for(3));
    const std::string prefix = "dq76180b/" + dq76180b::tool::local_hostname() + "/card";
    std::vector<std::string> topics;
    for (const auto &m : subscriber.messages()) topics.push_back(m.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{prefix + "1/interrupts", prefix + "0/interrupts",
                                                prefix + "2/interrupts"}));
}

TEST(MqttSink, BeyondTheBoundMessagesAreDroppedAndCountedExactly) {
    dqtest::Broker broker;
    MqttOptions options = options_for(broker);
    options.buffer = 50;
    auto sink = connect(options);
    ASSERT_NE(sink, nullptr);
    // With the broker gone nothing leaves the buffer, which makes the numbers exact: 120 rows
    // against a bound of 50 leave 70 dropped.
    broker.stop();
    record_rows(*sink, 0, 120);
    EXPECT_EQ(sink->counts().dropped, 70u);
    broker.start();
    dqtest::Subscriber subscriber(broker.port(), "test/+/+/samples");
    // False although the 50 buffered rows do go out and none stays unsent: dropped rows alone make
    // finish() report failure.
    EXPECT_FALSE(sink->finish(json::object(), std::chrono::seconds(30)));
    EXPECT_EQ(sink->counts().published, 50u);
    EXPECT_EQ(sink->counts().unsent, 0u);
}

TEST(MqttSink, RefusesBadSettingsAndBrokersItCannotUse) {
    // Demands a password, so that a connection without credentials is turned down in the case that
    // expects a refusal.
    dqtest::Broker broker("stand", "secret");
    const std::string refused_port = "mqtt://127.0.0.1:" + std::to_string(dqtest::free_port());
    // Each case has a single thing wrong and is valid otherwise, so the fragment tells which check
    // stopped it. A new case should keep to this.
    struct Case {
        std::string url;
        std::string topic;
        int qos;
        const char *fragment;
    } cases[] = {
        {"http://127.0.0.1", kPrefix, 1, "unknown scheme"},
        {"mqtt://", kPrefix, 1, "no host"},
        {"mqtt://127.0.0.1:0", kPrefix, 1, "port must be 1..65535"},
        {"mqtt://127.0.0.1:70000", kPrefix, 1, "port must be 1..65535"},
        {"mqtt://user:pw@127.0.0.1", kPrefix, 1, "credentials go in"},
        {broker.url(), "plant/#", 1, "no '+' or '#'"},
        {broker.url(), "$SYS/stand1", 1, "belong to the broker"},
        {broker.url(), kPrefix, 3, "expected 0, 1 or 2"},
        {broker.url(), kPrefix, 1, "refused the connection"},
        {refused_port, kPrefix, 1, "MQTT broker"},
    };
    for (const Case &c : cases) {
        MqttOptions options;
        options.url = c.url;
        options.topic_prefix = c.topic;
        options.qos = c.qos;
        options.connect_timeout = std::chrono::seconds(30);
        std::string error;
        EXPECT_EQ(MqttSink::connect(options, "samples", error), nullptr) << c.url;
        // Only a fragment is compared, so the wording around it may change; the whole error is
        // printed when it is not found.
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.url << ": " << error;
    }
}

TEST(MqttSink, CredentialsComeFromTheEnvironmentOrAFile) {
    dqtest::Broker broker("stand", "secret");
    MqttOptions options = options_for(broker);
    {
        // The destructor unsets the variables at the end of the block, so that the cases below
        // must get their credentials from the file.
        struct Environment {
            Environment() {
                setenv("DQ76180B_MQTT_USERNAME", "stand", 1);
                setenv("DQ76180B_MQTT_PASSWORD", "secret", 1);
            }
            ~Environment() {
                unsetenv("DQ76180B_MQTT_USERNAME");
                unsetenv("DQ76180B_MQTT_PASSWORD");
            }
        } environment;
        EXPECT_NE(connect(options), nullptr);
    }

    // Written on Windows, or without the last line's end; a file that others
    // may read still works, with a warning.
    struct Case {
        // The user name is on the first line and the password on the second.
        const char *lines;
        mode_t mode;
        // Expected when the group or others may read the file, as with 0640 and 0644, but not with
        // 0600 or 0400.
        bool warned;
    } cases[] = {
        {"stand\nsecret\n", 0600, false},
        {"stand\r\nsecret\r\n", 0600, false},
        {"stand\nsecret", 0400, false},
        {"stand\nsecret\n", 0644, true},
        {"stand\nsecret\n", 0640, true},
    };
    for (const Case &c : cases) {
        // Declared inside the loop because mkstemp() writes the name over the X's and needs them
        // anew each time.
        char path[] = "/tmp/dq76180b-credentials-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const ssize_t size = static_cast<ssize_t>(std::strlen(c.lines));
        ASSERT_EQ(write(fd, c.lines, static_cast<size_t>(size)), size);
        close(fd);
        // mkstemp() creates the file with 0600, so the mode of the case is set explicitly; chmod()
        // is not subject to the umask.
        ASSERT_EQ(chmod(path, c.mode), 0);
        options.credentials_file = path;
        testing::internal::CaptureStderr();
        // Wrapped in json so that a failure message shows the line ends as escapes and not as real
        // line breaks.
        EXPECT_NE(connect(options), nullptr) << json(c.lines);
        const std::string err = testing::internal::GetCapturedStderr();
        // Compares two booleans, so a warning that is absent and one that is not expected both
        // fail.
        EXPECT_EQ(err.find("chmod 600") != std::string::npos, c.warned) << std::oct << c.mode << ": " << err;
        unlink(path);
    }
}

// mqtts://: verification stays on, and a failed check says which it was.
TEST(MqttSink, TlsChecksTheBrokerAndNamesTheCheckThatFailed) {
    char pattern[] = "/tmp/dq76180b-certificates-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    // Writes the files that the cases name, such as good.pem, good.key and ca.pem, into the
    // directory; run_program() throws if that fails.
    dqtest::run_program({DQ76180B_MAKE_CERTIFICATES, directory});
    struct Case {
        const char *certificate;  // the broker's
        const char *ca;           // the one trusted
        bool plain;               // mqtts:// to the plain listener
        const char *failure;      // null: it connects
    } cases[] = {
        {"good", "ca", false, nullptr},
        {"good", "other-ca", false, "certificate not trusted: the broker's certificate is signed by no CA in '"},
        {"elsewhere", "ca", false, "host name mismatch: the broker's certificate is not for 127.0.0.1"},
        {"expired", "ca", false, "expired: the broker's certificate is no longer valid (OpenSSL: certificate has expired)"},
        {"future", "ca", false, "not yet valid: the broker's certificate is not valid before its start date"},
        {"good", "ca", true, "handshake failure: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " trusting " + c.ca + (c.plain ? " on the plain port" : ""));
        const std::string broker_files = directory + "/" + c.certificate;
        // No user name, so the broker takes anonymous clients and only the TLS checks can stop the
        // sink.
        dqtest::Broker broker({}, {}, {broker_files + ".pem", broker_files + ".key"});
        MqttOptions options = options_for(broker);
        // On the plain port the sink opens a TLS handshake with a listener that speaks bare MQTT,
        // which has to fail as a handshake and not as a certificate error.
        options.url = c.plain ? "mqtts://127.0.0.1:" + std::to_string(broker.port()) : broker.tls_url();
        options.ca_file = directory + "/" + c.ca + ".pem";
        std::string error;
        auto sink = MqttSink::connect(options, "samples", error);
        if (c.failure == nullptr) {
            ASSERT_NE(sink, nullptr) << error;
            // Listens on the plain port while the sink publishes over TLS; both listeners belong
            // to the same broker, so the rows cross over.
            dqtest::Subscriber subscriber(broker.port(), "test/#");
            record_rows(*sink, 0, 20);
            finish_with_every_row(*sink, subscriber, 20);
            continue;
        }
        EXPECT_EQ(sink, nullptr);
        // Starts with the address as the user gave it and ends with the cause, so both are checked
        // as one piece of text.
        const std::string expected = "the TLS connection to the MQTT broker at " + options.url + " failed: " + c.failure;
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
    std::filesystem::remove_all(directory);
}

TEST(MqttSink, BrokerAddressesTakeTheSchemesPort) {
    struct Case {
        const char *url;
        const char *host;
        int port;
        bool tls;
    } cases[] = {
        {"mqtt://broker", "broker", 1883, false},
        {"mqtts://broker", "broker", 8883, true},
        {"mqtts://broker/", "broker", 8883, true},
        {"mqtts://broker:9000", "broker", 9000, true},
        {"mqtt://127.0.0.1:1884", "127.0.0.1", 1884, false},
        {"mqtts://[::1]", "::1", 8883, true},
        {"mqtt://[::1]:1885", "::1", 1885, false},
    };
    for (const Case &c : cases) {
        // New for each case, so that no field can pass with a value left by the case before.
        dq76180b::tool::BrokerAddress address;
        EXPECT_EQ(dq76180b::tool::parse_broker_url(c.url, address), "") << c.url;
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.tls, c.tls) << c.url;
    }
}

}  // namespace
