// SPDX-License-Identifier: MIT
#include "broker.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dqtest {
namespace {

// Runs mosquitto as a child process for tests and collects what it delivers to a libmosquitto
// client. Broker writes its configuration once into a temporary directory; start() forks the child
// and returns when the port accepts, while stop() and kill() reap it, so start() can follow again
// on the same port. Subscriber callbacks run on the library's network thread and append under
// received_mutex, and tests poll copies of that list.
std::mutex received_mutex;
// One list for the whole file: constructing a Subscriber empties it, and two alive at once would
// both append here.
std::vector<Received> received;

// The kernel completes the handshake for a listening socket, so this turns true as soon as the
// broker listens, even before it calls accept().
bool port_accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// The condition is checked before the clock, so it runs at least once and a late success still
// counts.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The child's exit status, or -1 when it had not ended within the bound: it
// is killed then, so that no test waits on it for good.
int wait_for_exit(pid_t child, std::chrono::milliseconds bound) {
    int status = 0;
    // This is the raw wait status, not the exit code: exit code 1 gives 256 and death by SIGTERM
    // gives 15. No real status is negative, so -1 stays distinct.
    if (wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, bound)) return status;
    kill(child, SIGKILL);
    // SIGKILL cannot be caught, so this wait needs no bound; it reaps the child.
    waitpid(child, nullptr, 0);
    return -1;
}

}  // namespace

int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one, which getsockname() reads back. It
    // is not reserved once the socket closes.
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// argv must not be empty. The pointers borrow its strings, and execvp() needs the closing null.
void run_program(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit() keeps the child from flushing the parent's
        // stdio buffers a second time.
        _exit(127);
    }
    // The failed fork is tested first, because kill() with pid -1 would signal every process this
    // user may signal.
    if (child < 0 || wait_for_exit(child, std::chrono::seconds(30)) != 0)
        throw std::runtime_error(argv[0] + " failed or did not end within 30 s");
}

Broker::Broker(const std::string &username, const std::string &password, const TlsListener &tls) {
    char pattern[] = "/tmp/dq76180b-broker-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    directory_ = pattern;
    // Chosen once and kept, so that clients find a restarted broker at the same address.
    port_ = free_port();
    std::ofstream config(directory_ + "/mosquitto.conf");
    // As root the broker would switch to its own user, who cannot read our files.
    const passwd *user = getpwuid(geteuid());
    config << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
           << "listener " << port_ << " 127.0.0.1\n"
           << "persistence true\npersistence_location " << directory_ << "/\n"
           // The subscriber may fall behind a burst; the broker must not drop for it.
           << "max_queued_messages 0\n"
           // And keep for it what comes at QoS 0 while it reconnects after a restart.
           << "queue_qos0_messages true\n";
    if (!tls.certificate.empty()) {
        tls_port_ = free_port();
        config << "listener " << tls_port_ << " 127.0.0.1\ncertfile " << tls.certificate << "\nkeyfile " << tls.key
               << "\n";
    }
    if (username.empty()) {
        config << "allow_anonymous true\n";
    } else {
        // Run before start(), as the broker reads the password file when it starts. -b takes the
        // password from the command line instead of prompting.
        run_program({"mosquitto_passwd", "-c", "-b", directory_ + "/passwords", username, password});
        config << "allow_anonymous false\npassword_file " << directory_ << "/passwords\n";
    }
    // Flushes the file before the child reads it; the destructor would do so only after start().
    config.close();
    start();
}

Broker::~Broker() {
    // First, because a stopping broker still writes its store into the directory.
    stop();
    const std::string command = "rm -rf '" + directory_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", directory_.c_str());
}

// Call it only with no child running, since pid_ is overwritten.
void Broker::start() {
    const std::string config = directory_ + "/mosquitto.conf";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork for mosquitto");
    if (pid_ == 0) {
        // A test that is killed takes its broker with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    bool exited = false;
    const bool listening = wait_until(
        [&] {
            // Checked before the port, so a broker that exits at once, say over a bad
            // configuration, ends the wait without using up the 10 s.
            exited = waitpid(pid_, nullptr, WNOHANG) == pid_;
            return exited || port_accepts(port_);
        },
        std::chrono::seconds(10));
    // The child is already reaped; a later stop() must not signal a number the kernel may have
    // reused.
    if (exited) pid_ = -1;
    if (!listening || exited) throw std::runtime_error("mosquitto did not start listening");
}

void Broker::stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a paused broker takes its SIGTERM only when it runs
    // Negative means only the timeout; a nonzero exit status goes unreported.
    if (wait_for_exit(pid_, std::chrono::seconds(10)) < 0)
        std::fprintf(stderr, "mosquitto did not end within 10 s of SIGTERM and was killed\n");
    pid_ = -1;
}

void Broker::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    // Once the child is reaped its listening socket is closed, so start() can take the port again.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void Broker::pause() {
    // Connections stay open while it is stopped, so clients see silence and not a disconnection.
    if (pid_ >= 0) ::kill(pid_, SIGSTOP);
}

// Returns only after the SUBACK, so that what is published afterwards is covered by the
// subscription. The client id is fixed: a second Subscriber on the same broker would throw the
// first off.
Subscriber::Subscriber(int port, const std::string &filter) : filter_(filter) {
    mosquitto_lib_init();
    {
        std::lock_guard<std::mutex> lock(received_mutex);
        received.clear();
    }
    // A persistent session: the broker keeps what arrives while we are away.
    client_ = mosquitto_new("dq76180b-test-subscriber", false, this);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_connect_callback_set(client_, on_connect);
    // Retries at a constant 1 s, without growing pauses.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_subscribe_callback_set(client_, on_subscribe);
    // Success here does not yet mean that the broker accepted the client; a refusal reaches
    // on_connect as a nonzero code.
    if (mosquitto_connect(client_, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("subscriber cannot connect");
    mosquitto_loop_start(client_);
    // Subscribed once, from on_connect: a second subscription would bring
    // the retained messages a second time.
    if (!dqtest::wait_until([&] { return subscribed_.load(); }, std::chrono::seconds(10)))
        throw std::runtime_error("subscriber got no SUBACK");
}

void Subscriber::on_subscribe(mosquitto *, void *self, int, int, const int *) {
    static_cast<Subscriber *>(self)->subscribed_ = true;
}

Subscriber::~Subscriber() {
    mosquitto_disconnect(client_);
    // Joins the network thread, which ends only after the disconnect above. Only then may the
    // client be destroyed.
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void Subscriber::on_connect(mosquitto *client, void *self, int code) {
    // Runs again after each reconnection. At QoS 1 even messages published at QoS 2 may arrive
    // twice.
    if (code == 0) mosquitto_subscribe(client, nullptr, static_cast<Subscriber *>(self)->filter_.c_str(), 1);
}

void Subscriber::on_message(mosquitto *, void *, const mosquitto_message *message) {
    std::lock_guard<std::mutex> lock(received_mutex);
    // The library frees the message after the callback, so it is copied; the payload has a length
    // and no terminator.
    received.push_back(Received{message->topic,
                                std::string(static_cast<const char *>(message->payload),
                                            static_cast<size_t>(message->payloadlen)),
                                message->retain});
}

bool Subscriber::wait_for(size_t count, std::chrono::milliseconds deadline) {
    return dqtest::wait_until([&] { return messages().size() >= count; }, deadline);
}

bool Subscriber::wait_until(const std::function<bool(const std::vector<Received> &)> &done,
                            std::chrono::milliseconds deadline) {
    // `done` works on a copy without the lock, so it never holds up the network thread.
    return dqtest::wait_until([&] { return done(messages()); }, deadline);
}

std::vector<Received> Subscriber::messages() const {
    std::lock_guard<std::mutex> lock(received_mutex);
    return received;
}

void take_over(int port, const std::string &client_id) {
    mosquitto_lib_init();
    mosquitto *client = mosquitto_new(client_id.c_str(), true, nullptr);
    std::atomic<bool> accepted{false};
    mosquitto_user_data_set(client, &accepted);
    mosquitto_connect_callback_set(client, [](mosquitto *, void *flag, int code) {
        if (code == 0) static_cast<std::atomic<bool> *>(flag)->store(true);
    });
    if (mosquitto_connect(client, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot connect to take the session over");
    // At most 100 turns of 100 ms, about 10 s; the callback runs inside mosquitto_loop() on this
    // thread.
    for (int i = 0; i < 100 && !accepted; ++i) mosquitto_loop(client, 100, 1);
    mosquitto_disconnect(client);
    mosquitto_loop(client, 100, 1);
    mosquitto_destroy(client);
    if (!accepted) throw std::runtime_error("the broker did not accept the session's new client");
}

std::vector<std::chrono::steady_clock::time_point> accept_times(int port, size_t count,
                                                                std::chrono::milliseconds deadline) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Old connections of a broker that just stopped may linger in TIME_WAIT and would make bind()
    // fail.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(s, 8) != 0) {
        close(s);
        throw std::runtime_error("cannot listen on the broker's port");
    }
    std::vector<std::chrono::steady_clock::time_point> times;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (times.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd fd{s, POLLIN, 0};
        // The short timeout lets the loop look at the deadline about every 100 ms.
        if (poll(&fd, 1, 100) == 1) {
            const int peer = accept(s, nullptr, nullptr);
            if (peer >= 0) {
                times.push_back(std::chrono::steady_clock::now());
                close(peer);
            }
        }
    }
    close(s);
    return times;
}

}  // namespace dqtest
