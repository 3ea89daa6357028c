// How many computers one cloud server serves: every computer holds a
// listening connection and a request connection, as Quillo does, and saves a
// copy now and then the way Quillo saves one (the record and its announcement
// in one transaction); the copy's delay is the time from the start of the
// save until the account's other computer hears of it.
//
//   server_scale <computers> <seconds> <ms between one computer's copies>
//
// Computer i signs in as account "scale<i / 2>" (two computers per account)
// on the server that PGHOST, PGPORT and PGPASSWORD name; prints one line:
// computers, listeners, copies a second, and the delays' median, 99th
// percentile and worst in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <map>
#include <poll.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

PGconn* connect(int account)
{
    const std::string conninfo = "dbname=quillo user=scale" + std::to_string(account);
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        fail("cannot connect as scale" + std::to_string(account) + ": " + PQerrorMessage(connection));
    }
    return connection;
}

std::string single(PGconn* connection, const std::string& sql)
{
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK) {
        fail(sql + ": " + PQerrorMessage(connection));
    }
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    return value;
}

struct Computer {
    PGconn* listener = nullptr;
    PGconn* requests = nullptr;
    bool saving = false;
    Clock::time_point nextCopy;
    int copies = 0;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fail("usage: server_scale <computers> <seconds> <ms between one computer's copies>");
    }
    const int count = std::atoi(argv[1]);
    const auto duration = std::chrono::seconds(std::atoi(argv[2]));
    const auto interval = std::chrono::milliseconds(std::atoi(argv[3]));
    if (count < 2 || duration.count() <= 0 || interval.count() <= 0) {
        fail("computers, seconds and interval must be positive, and at least two computers");
    }

    std::mt19937 random(7);
    std::vector<Computer> computers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Computer& computer = computers[size_t(i)];
        computer.listener = connect(i / 2);
        computer.requests = connect(i / 2);
        const std::string token = single(computer.listener, "SELECT quillo.channel_token()");
        single(computer.listener, "LISTEN quillo_" + token);
        PQsetnonblocking(computer.requests, 1);
    }
    // Copies spread evenly over the interval; the first seconds warm up.
    const Clock::time_point start = Clock::now();
    const Clock::time_point measuredFrom = start + std::chrono::seconds(3);
    const Clock::time_point end = measuredFrom + duration;
    for (Computer& computer : computers) {
        computer.nextCopy = start + std::chrono::milliseconds(random() % interval.count());
    }

    std::map<std::string, Clock::time_point> sentAt;
    std::vector<double> delaysMs;
    int late = 0; // copies due while the computer's last save was still running
    int copiesMeasured = 0;
    std::vector<pollfd> fds(computers.size() * 2);
    while (Clock::now() < end) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wakeAt = end;
        for (size_t i = 0; i < computers.size(); ++i) {
            Computer& computer = computers[i];
            if (now >= computer.nextCopy) {
                computer.nextCopy += interval;
                if (computer.saving) {
                    ++late;
                } else {
                    const std::string name = std::to_string(i) + "-" + std::to_string(computer.copies++);
                    const std::string sql = "BEGIN; SELECT quillo.save_record('" + name
                                            + "', 'Copy', '{\"created\": 1}'); SELECT quillo.announce(array['" + name
                                            + "']); COMMIT";
                    if (!PQsendQuery(computer.requests, sql.c_str())) {
                        fail(std::string("cannot save: ") + PQerrorMessage(computer.requests));
                    }
                    computer.saving = true;
                    sentAt[name] = now;
                    copiesMeasured += now >= measuredFrom;
                }
            }
            wakeAt = std::min(wakeAt, computer.nextCopy);
            fds[2 * i] = {PQsocket(computer.listener), POLLIN, 0};
            fds[2 * i + 1] = {PQsocket(computer.requests), POLLIN, 0};
        }
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        poll(fds.data(), fds.size(), int(std::max<long long>(0, waitMs)));
        const Clock::time_point heard = Clock::now();
        for (size_t i = 0; i < computers.size(); ++i) {
            Computer& computer = computers[i];
            if (fds[2 * i + 1].revents) {
                PQconsumeInput(computer.requests);
                while (computer.saving && !PQisBusy(computer.requests)) {
                    PGresult* result = PQgetResult(computer.requests);
                    if (!result) {
                        computer.saving = false;
                        break;
                    }
                    if (PQresultStatus(result) == PGRES_FATAL_ERROR) {
                        fail(std::string("a save failed: ") + PQresultErrorMessage(result));
                    }
                    PQclear(result);
                }
            }
            if (fds[2 * i].revents) {
                PQconsumeInput(computer.listener);
                while (PGnotify* notification = PQnotifies(computer.listener)) {
                    // ["<sender>-<n>"]: the delay counts at the sender's other computer.
                    const std::string name = std::string(notification->extra).substr(2);
                    const std::string trimmed = name.substr(0, name.find('"'));
                    const size_t sender = size_t(std::atoi(trimmed.c_str()));
                    const auto sent = sentAt.find(trimmed);
                    if (sender != i && sent != sentAt.end()) {
                        if (sent->second >= measuredFrom) {
                            delaysMs.push_back(std::chrono::duration<double, std::milli>(heard - sent->second).count());
                        }
                        sentAt.erase(sent);
                    }
                    PQfreemem(notification);
                }
            }
        }
    }
    // Copies never heard of count as taking the whole run.
    for (const auto& [name, sent] : sentAt) {
        if (sent >= measuredFrom && end - sent > std::chrono::seconds(1)) {
            delaysMs.push_back(std::chrono::duration<double, std::milli>(end - sent).count());
        }
    }
    std::printf("%d computers, %d listeners, %.1f copies/s: delay median %.0f ms, 99%% %.0f ms, worst %.0f ms%s\n",
                count, count, double(copiesMeasured) / double(duration.count()), percentile(delaysMs, 0.5),
                percentile(delaysMs, 0.99), percentile(delaysMs, 1.0),
                late ? (", " + std::to_string(late) + " copies due while the last save still ran").c_str() : "");
    for (Computer& computer : computers) {
        PQfinish(computer.listener);
        PQfinish(computer.requests);
    }
    return 0;
}
