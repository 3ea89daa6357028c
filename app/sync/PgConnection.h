#pragma once

#include "sync/CloudDatabase.h"

#include <functional>
#include <libpq-fe.h>
#include <memory>

// The libpq layer of the PostgreSQL cloud database: opening a connection,
// running one statement while watching a cancel flag, and turning the
// server's SQLSTATE codes into cloud errors.
namespace pg {

struct ConnectionCloser {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

struct Opened {
    Connection connection; // set when the status is Available
    // NoAccount when no connection is configured or the server refused the
    // sign-in; CouldNotDetermine when the server could not be asked.
    CloudAccountStatus status = CloudAccountStatus::CouldNotDetermine;
    std::optional<CloudError> error;
    // False when there is no connection to try: no service, no connection string.
    bool configured = true;
};

// Opens a connection; gives up when `cancel` is set or the server does not
// answer within 15 seconds. `password`, when not empty, is used unless the
// connection string names one.
Opened open(const QByteArray& conninfo, const CloudCancelFlag& cancel, const QByteArray& password = {});

struct Param {
    QByteArray value;
    bool binary = false;
};

// Called with each row of a statement run row by row; an error stops the statement.
using RowHandler = std::function<std::optional<CloudError>(const PGresult* row)>;

// Runs one statement. While it runs, a set cancel flag asks the server to stop
// it (PQcancel), and the statement then fails with OperationCancelled. With a
// row handler the rows arrive one at a time and `result` stays empty.
std::optional<CloudError> exec(PGconn* connection, const QByteArray& sql, const QList<Param>& params,
                               const CloudCancelFlag& cancel, Result* result = nullptr, bool binaryResults = false,
                               const RowHandler& eachRow = {});

// An error with a retry interval in seconds when the request may be tried again.
CloudError makeError(int code, const QString& description, std::optional<int> retryAfter = std::nullopt);
// The cloud error for a SQLSTATE code; transient failures carry a retry interval.
CloudError errorFor(const QByteArray& sqlstate, const QString& message);
CloudError cancelledError();
// True when the error asks to try the whole request again later.
bool isTransient(const CloudError& error);

} // namespace pg
