// SPDX-License-Identifier: MIT
// One representative session (start, every family, interrupts, close) run
// once clean, then once for every request it made with that request failing:
// no call may report success after a failure inside it, nothing may hang,
// and no service thread or descriptor may be left behind.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

constexpr uint16_t kDataReadyOffset = 176;

std::atomic<unsigned> callbacks{0};
void count_callback(unsigned char) { ++callbacks; }

// Failed requests that a call may pass over and still succeed: the A/D
// data-ready poll (a failed poll counts as "not ready yet") and a start's
// enumeration of one index (the card at that index is skipped).
enum Tolerated : unsigned { kNothing = 0, kReadyPolls = 1, kEnumeration = 2 };

struct Step {
    std::string name;
    std::function<int()> call;
    unsigned tolerated = kNothing;
    std::vector<int> results = {0, -1};  // what the call may return
};

bool failed_inside(const std::vector<dqsim::Request> &log, unsigned tolerated) {
    for (const dqsim::Request &request : log) {
        if (request.result == 0) continue;
        // The handler's queries and the service threads' acknowledges run
        // beside the call.
        if (request.command == cmd::kIrqQuery || request.command == cmd::kIrqAcknowledge) continue;
        if ((tolerated & kEnumeration) && request.command == cmd::kEnumerate) continue;
        if ((tolerated & kReadyPolls) && request.command == cmd::kWordRead && request.in.reg_offset == kDataReadyOffset)
            continue;
        return true;
    }
    return false;
}

// Fires interrupts and waits for their callbacks, when the session got as
// far as switching the card's interrupts on. A failed query leaves its
// interrupt with the driver until the next signal: one more interrupt
// brings that.
int deliver(bool switched_on) {
    const unsigned before = callbacks.load();
    fire(0, 2, 0);
    fire(0, 1, dqsim::kSourceTc1);
    if (!switched_on) return 0;
    unsigned fired = 3;
    const auto all_delivered = [&] { return callbacks.load() - before >= fired; };
    const auto query_failed = [] {
        for (const dqsim::Request &request : dqsim::requests())
            if (request.command == cmd::kIrqQuery && request.result != 0) return true;
        return false;
    };
    if (!wait_until([&] { return all_delivered() || query_failed(); })) return -1;
    if (!all_delivered()) {
        fire(0);
        ++fired;
        if (!wait_until(all_delivered)) return -1;
    }
    return 0;
}

class FaultSweep : public ::testing::Test {
protected:
    void SetUp() override { threads_before_ = baseline_thread_count(); }

    // The session; `failure` is the rule in force, if any. Returns what went
    // wrong, empty when nothing did.
    std::vector<std::string> run_session(const dqsim::Failure *failure) {
        dqsim::reset();
        dqsim::set_signal(0, 3, dqsim::dc(2.5));
        if (failure != nullptr) dqsim::inject(*failure);
        unsigned char byte = 0;
        unsigned short word = 0;
        unsigned int item = 0;
        float volts = 0;
        unsigned short values[24] = {};
        TC_Setup tc{0, 0xffff0000u, 4, 10, 1};
        const PWM_Setup pwm{0, 330, 100};
        std::map<std::string, int> results;
        const auto ok = [&](const char *name) { return results[name] == 0; };
        const auto conversion = [] { dqsim::advance(dqsim::kConversionNs); };

        const std::vector<Step> steps = {
            {"initial", [] { return DQ76180B_initial(); }, kEnumeration, {0, ERR_NO_CARD}},
            {"info", [&] { return DQ76180B_info(0, &word); }, kNothing, {0, ERR_CARD_ID}},
            {"ad_config_set", [] { return DQ76180B_AD_config_set(0, 3, 3); }},
            {"ad_config_read", [&] { return DQ76180B_AD_config_read(0, 3, &byte); }},
            // A failed configuration leaves the channel stopped.
            {"ad_value_read", [&] { conversion(); return DQ76180B_AD_value_read(0, 3, &volts); }, kReadyPolls,
             {0, -1, ERR_NOT_AVAILABLE}},
            {"ad_data_read", [&] { conversion(); return DQ76180B_AD_data_read_no_calibration(0, 3, &word); },
             kReadyPolls, {0, -1, ERR_NOT_AVAILABLE}},
            {"ad_integral_start", [] { return DQ76180B_AD_integral_start(0, 2); }},
            {"ad_integral_all_read", [&] { return DQ76180B_AD_integral_all_read(0, values); }},
            {"ad_integral_stop", [] { return DQ76180B_AD_integral_stop(0); }},
            {"ttl_config_set", [] { return DQ76180B_TTL_IO_config_set(0, 1, 1); }},
            {"ttl_config_read", [&] { return DQ76180B_TTL_IO_config_read(0, 1, &byte); }},
            {"ttl_port_set", [] { return DQ76180B_TTL_IO_port_set(0, 1, 0xa5); }},
            {"ttl_port_read", [&] { return DQ76180B_TTL_IO_port_read(0, 0, &byte); }},
            {"ttl_point_set", [] { return DQ76180B_TTL_IO_point_set(0, 1, 3, 1); }},
            {"ttl_point_read", [&] { return DQ76180B_TTL_IO_point_read(0, 0, 3, &byte); }},
            {"ttl_debounce_set", [] { return DQ76180B_TTL_IO_debounce_time_set(0, 0, 2); }},
            {"ttl_debounce_read", [&] { return DQ76180B_TTL_IO_debounce_time_read(0, 0, &byte); }},
            {"timer_set", [&] { return DQ76180B_timer_set(0, 0, &tc); }},
            {"counter_set", [&] { return DQ76180B_counter_set(0, 1, &tc); }},
            {"pwm_set", [&] { return DQ76180B_PWM_set(0, 1, &pwm); }},
            {"quadrature_set", [] { return DQ76180B_quadrature_set(0, 1, 2); }},
            {"tc_start", [] { return DQ76180B_TC_start(0, 0); }},
            {"tc_set_preset", [] { return DQ76180B_TC_set(0, 0, 5, 0x12345678); }},
            {"tc_set_count", [] { return DQ76180B_TC_set(0, 0, 6, 0xfffffff0u); }},
            {"tc_read_count", [&] { return DQ76180B_TC_read(0, 0, 6, &item); }},
            {"tc_read_preset", [&] { return DQ76180B_TC_read(0, 0, 5, &item); }},
            {"tc_stop", [] { return DQ76180B_TC_stop(0, 0); }},
            {"tc_input_polarity_set", [] { return DQ76180B_TC_input_polarity_set(0, 0, 1, 1); }},
            {"tc_input_polarity_read", [&] { return DQ76180B_TC_input_polarity_read(0, 0, 1, &byte); }},
            {"tc_output_polarity_set", [] { return DQ76180B_TC_output_polarity_set(0, 0, 1); }},
            {"tc_output_polarity_read", [&] { return DQ76180B_TC_output_polarity_read(0, 0, &byte); }},
            {"irq_mask_set", [] { return DQ76180B_IRQ_mask_set(0, 0x03ff); }},
            {"irq_mask_read", [&] { return DQ76180B_IRQ_mask_read(0, &word); }},
            {"irq_polarity_set", [] { return DQ76180B_IRQ_IO_polarity_set(0, 0); }},
            {"irq_polarity_read", [&] { return DQ76180B_IRQ_IO_polarity_read(0, &byte); }},
            {"irq_status_read", [&] { return DQ76180B_IRQ_status_read(0, &word); }},
            {"irq_link", [] { return DQ76180B_IRQ_process_link(0, count_callback); }},
            {"irq_enable", [] { return DQ76180B_IRQ_enable(0); }},
            {"interrupts",
             [&] { return deliver(ok("irq_mask_set") && ok("irq_link") && ok("irq_enable")); }},
            {"irq_disable", [] { return DQ76180B_IRQ_disable(0); }},
            {"irq_link_again", [] { return DQ76180B_IRQ_process_link(0, count_callback); }},
            {"irq_enable_again", [] { return DQ76180B_IRQ_enable(0); }},
            {"interrupts_again",
             [&] { return deliver(ok("irq_mask_set") && ok("irq_link_again") && ok("irq_enable_again")); }},
            {"close", [] { return DQ76180B_close(); }},
        };

        std::vector<std::string> wrong;
        const auto session = [&] {
            for (const Step &step : steps) {
                dqsim::clear_requests();
                const int result = step.call();
                results[step.name] = result;
                bool documented = false;
                for (int allowed : step.results) documented = documented || result == allowed;
                if (!documented) wrong.push_back(step.name + " returned " + std::to_string(result));
                if (result == 0 && step.name.rfind("interrupts", 0) != 0 &&
                    failed_inside(dqsim::requests(), step.tolerated))
                    wrong.push_back(step.name + " returned 0 after a failure inside it");
                if (step.name.rfind("interrupts", 0) == 0 && result != 0)
                    wrong.push_back(step.name + ": interrupts not delivered");
                // A failed start, or a skipped index, leaves no card to go on with.
                if ((step.name == "initial" || step.name == "info") && result != 0) break;
            }
            // What a failure left open is closed once it is gone; the next
            // start ends the thread of a card linked but never enabled.
            dqsim::clear_failures();
            for (int attempt = 0; attempt < 3 && DQ76180B_close() != 0; ++attempt) {
            }
            DQ76180B_initial();
            DQ76180B_close();
            return 0;
        };
        std::string output;
        capture_stdout(session, output);
        if (dqsim::open_descriptors() != 0) wrong.push_back("a descriptor is left open");
        if (!wait_for_thread_count(threads_before_)) wrong.push_back("a service thread is left");
        return wrong;
    }

    int threads_before_ = 0;
};

// The commands a session sends, with how many of each.
std::map<unsigned long, uint64_t> commands_sent() {
    std::map<unsigned long, uint64_t> counts;
    for (unsigned long command :
         {cmd::kByteRead, cmd::kByteWrite, cmd::kWordRead, cmd::kWordWrite, cmd::kCardCount, cmd::kEnumerate,
          cmd::kIrqEnable, cmd::kIrqRelease, cmd::kIrqQuery, cmd::kIrqAcknowledge, cmd::kIrqStatus, cmd::kSampling,
          cmd::kSamplingResults})
        counts[command] = dqsim::request_count(command);
    return counts;
}

}  // namespace

TEST_F(FaultSweep, AFailureAtAnyRequestIsReportedAndLeavesNothingBehind) {
    ASSERT_EQ(run_session(nullptr), std::vector<std::string>{}) << "the clean session";
    // The counts of the clean session's own part (its closing start and
    // close add one start's requests).
    dqsim::reset();
    std::string output;
    capture_stdout(
        [] {
            DQ76180B_initial();
            return DQ76180B_close();
        },
        output);
    const std::map<unsigned long, uint64_t> closing = commands_sent();
    run_session(nullptr);
    std::map<unsigned long, uint64_t> counts = commands_sent();

    uint64_t swept = 0;
    for (const auto &[command, total] : counts) {
        const uint64_t in_session = total - closing.at(command);
        for (uint64_t k = 0; k < in_session; ++k, ++swept) {
            const dqsim::Failure failure{command, -1, static_cast<int>(k), 1};
            const std::vector<std::string> wrong = run_session(&failure);
            EXPECT_EQ(wrong, std::vector<std::string>{})
                << "request " << k << " of command 0x" << std::hex << command << " failing";
        }
    }
    EXPECT_GT(swept, 100u);
}
