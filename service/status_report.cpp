// SPDX-License-Identifier: MIT
// The Status call: what the service holds now, for `dq76180b service
// status`. Anyone who may connect may ask; it names no session's token.
#include <string>

#include "DQ76180B.h"
#include "card_service.h"
#include "dq76180b/host.h"

namespace dq76180bd {

namespace v1 = dq76180b::v1;

// Fills one reply with what the service holds: version and start time, started cards, clients and
// locks. Cards, sessions and locks are read under a single hold of card_mutex_, so they show the
// same moment; the job callback adds its part afterwards.
grpc::Status CardService::Status(grpc::ServerContext *, const v1::StatusRequest *, v1::ServiceStatus *reply) {
    reply->set_version(DQ76180B_version());
    reply->set_started(started_);
    {
        std::lock_guard<std::mutex> lock(card_mutex_);
        dq76180b::host::StartedCard order[dq76180b::host::kMaxStartedCards];
        // After a failed start the count is 0, so the array is never read, while clients and locks
        // are still reported.
        const unsigned count = start_result_ == 0 ? dq76180b::host::started_cards(order) : 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned number = order[i].card;
            v1::ServiceStatus::CardState &card = *reply->add_cards();
            card.set_card(number);
            card.set_base_address(order[i].base_address);
            card.set_tc_address(order[i].tc_address);
            card.set_interrupts_enabled(dq76180b::host::interrupts_enabled(static_cast<unsigned char>(number)));
            uint32_t wanting = 0;
            // Counts the sessions that enabled this card's interrupts: two of three gives 2. The
            // bound keeps the card number inside the enabled array.
            for (const auto &[id, session] : sessions_)
                if (number < kCards && session->enabled[number]) ++wanting;
            card.set_interrupt_clients(wanting);
        }
        for (const auto &[id, session] : sessions_) {
            // Sessions with a job are left out of the clients, though a lock they hold still names
            // them below.
            if (!session->job.empty()) continue;
            v1::ServiceStatus::Client &client = *reply->add_clients();
            client.set_session(session->number);
            client.set_program(session->program);
            client.set_pid(session->pid);
            client.set_user(session->user);
            client.set_address("local");
            client.set_since(session->since);
        }
        for (const auto &[key, holder] : locks_.held()) {
            v1::ServiceStatus::Lock &held = *reply->add_locks();
            held.set_card(key.card);
            held.set_resource(key.resource);
            held.set_index(key.index);
            const auto found = sessions_.find(holder);
            // A lock whose holder has no session is still listed, with its card, resource and
            // index only.
            if (found == sessions_.end()) continue;
            held.set_session(found->second->number);
            held.set_holder(found->second->program + ", pid " + std::to_string(found->second->pid) + ", user " +
                            found->second->user);
        }
    }
    // Called after card_mutex_ is released, so locks taken by the callback do not nest inside it.
    if (job_status_) job_status_(*reply);
    return grpc::Status::OK;
}

}  // namespace dq76180bd
