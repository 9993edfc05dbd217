// SPDX-License-Identifier: MIT
// A real Mosquitto broker on 127.0.0.1 for tests, on a free port, with a
// persistent store so that a restart keeps the subscriber's session; and a
// subscriber that collects what arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct mosquitto;
struct mosquitto_message;

namespace dqtest {

// A broker's certificate and key for a TLS listener.
struct TlsListener {
    std::string certificate;
    std::string key;
};

class Broker {
public:
    // With a password file when `username` is given; with a TLS listener
    // beside the plain one when `tls` names a certificate.
    explicit Broker(const std::string &username = {}, const std::string &password = {}, const TlsListener &tls = {});
    ~Broker();
    void start();
    // A clean stop: the broker saves its sessions.
    void stop();
    // A crash: what the broker had not saved is gone.
    void kill();
    // SIGSTOP: the broker reads and answers nothing until stop() or kill().
    void pause();
    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::string tls_url() const { return "mqtts://127.0.0.1:" + std::to_string(tls_port_); }

private:
    std::string directory_;
    int port_ = 0;
    int tls_port_ = 0;  // 0: none
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

class Subscriber {
public:
    Subscriber(int port, const std::string &filter);
    ~Subscriber();
    // Waits until `count` messages arrived or the deadline passed.
    bool wait_for(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Waits until what arrived satisfies `done`.
    bool wait_until(const std::function<bool(const std::vector<Received> &)> &done,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20));
    std::vector<Received> messages() const;

private:
    static void on_message(mosquitto *, void *, const mosquitto_message *);
    static void on_connect(mosquitto *, void *, int);
    static void on_subscribe(mosquitto *, void *, int, int, const int *);
    mosquitto *client_;
    std::atomic<bool> subscribed_{false};
    std::string filter_;
};

// Runs a program to its end, within 30 s; throws when it fails.
void run_program(const std::vector<std::string> &argv);

// A port on 127.0.0.1 that nothing listens on.
int free_port();

// Connects with the client id of another client, which the broker then
// throws off (publishing its last will), and leaves cleanly.
void take_over(int port, const std::string &client_id);

// Listens on a port of 127.0.0.1 and closes each connection at once: the
// times at which `count` clients came, or fewer at the deadline.
std::vector<std::chrono::steady_clock::time_point> accept_times(int port, size_t count,
                                                                std::chrono::milliseconds deadline);

}  // namespace dqtest
