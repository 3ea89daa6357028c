/*
 * Holds the libpq layer: open() starts a non-blocking connection and polls it in short slices,
 * checking a cancel flag and a timeout between them. exec() sends one parameterized statement and
 * drains every result, optionally row by row. Failures of both come back as CloudError values,
 * built by makeError and mapped from SQLSTATE codes by errorFor. A cancel seen during exec is
 * passed to the server with PQcancel, and the server's answer is then reported as cancellation. A
 * retry interval marks an error as transient for isTransient.
 */
#include "sync/PgConnection.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <cerrno>
#include <poll.h>

namespace pg {
namespace {

// Seconds after which a transient failure may be tried again.
constexpr int retryAfterLostConnection = 5;
constexpr int retryAfterUnreachable = 10;
constexpr int retryAfterBusyServer = 10;
constexpr int retryAfterConflict = 1;
constexpr int retryAfterLackOfResources = 30;

// Limits the whole connect handshake in open(), measured from just before the poll loop.
constexpr int connectTimeoutMs = 15000;
// How often a wait looks at the cancel flag.
constexpr int pollSliceMs = 100;

// libpq's own message, on one line (it may hold several).
QString libpqMessage(PGconn* connection)
{
    // simplified() folds libpq's newlines and repeated spaces into single spaces.
    return QString::fromUtf8(PQerrorMessage(connection)).simplified();
}

CloudError lostConnection(PGconn* connection)
{
    // Used for every socket or protocol failure, always with a retry interval.
    return makeError(CloudErrorCode::NetworkFailure,
                     "the connection to the cloud server was lost: " + libpqMessage(connection),
                     retryAfterLostConnection);
}

// Waits until the socket is ready or one slice has passed; false when the socket failed.
bool waitForSocket(PGconn* connection, short events)
{
    pollfd fd{PQsocket(connection), events, 0};
    // PQsocket gives a negative value when there is no open socket.
    if (fd.fd < 0) {
        return false;
    }
    const int ready = poll(&fd, 1, pollSliceMs);
    // A timeout counts as success, so the caller loops and checks cancel again; only a poll error
    // other than an interruption fails.
    return ready >= 0 || errno == EINTR;
}

void requestCancel(PGconn* connection)
{
    PGcancel* request = PQgetCancel(connection);
    if (request) {
        char reason[256];
        // PQcancel writes any failure text into reason, which is not read; the statement's own
        // result later shows whether the cancel took effect.
        PQcancel(request, reason, sizeof reason);
        PQfreeCancel(request);
    }
}

// The SQLSTATE code in a verbose libpq message ("FATAL:  28P01: ..."), if any.
QByteArray sqlstateIn(const QString& message)
{
    static const QRegularExpression pattern(QStringLiteral("\\b(?:FATAL|ERROR|PANIC):\\s+([0-9A-Z]{5}):"));
    const auto match = pattern.match(message);
    // Empty when no code is found, which open() reads as an unreachable server or a needed
    // password.
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

CloudError resultError(const PGresult* result, bool cancelRequested)
{
    const QByteArray sqlstate(PQresultErrorField(result, PG_DIAG_SQLSTATE));
    // Only when this side asked to cancel is 57014 reported as cancellation; otherwise the code
    // maps like any other.
    if (cancelRequested && sqlstate == "57014") {
        return cancelledError();
    }
    return errorFor(sqlstate, QString::fromUtf8(QByteArray(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))));
}

} // namespace

CloudError makeError(int code, const QString& description, std::optional<int> retryAfter)
{
    CloudError error;
    error.code = code;
    error.description = description;
    if (retryAfter) {
        // Stored as a double under retryAfterKey; isTransient tests only whether the key is there.
        error.userInfo.insert(CloudError::retryAfterKey, double(*retryAfter));
    }
    return error;
}

CloudError cancelledError()
{
    return makeError(CloudErrorCode::OperationCancelled, "the cloud request was cancelled");
}

bool isTransient(const CloudError& error)
{
    // Cancellation counts as transient even though it carries no interval.
    return error.userInfo.contains(CloudError::retryAfterKey) || error.code == CloudErrorCode::OperationCancelled;
}

CloudError errorFor(const QByteArray& sqlstate, const QString& message)
{
    // Order matters: exact codes come before their class, so 53300 is RequestRateLimited before
    // the class-53 rule could make it ServiceUnavailable. An unknown or empty code falls through
    // to InternalError.
    const QString said = message.isEmpty() ? QString() : ": " + message;
    const QString refused = "the cloud server refused the request" + said + " (" + sqlstate + ")";
    const QByteArray errorClass = sqlstate.left(2);
    if (errorClass == "08") {
        return makeError(CloudErrorCode::NetworkFailure, "the connection to the cloud server failed" + said,
                         retryAfterLostConnection);
    }
    if (sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03") {
        return makeError(CloudErrorCode::ServiceUnavailable, "the cloud server is shutting down or starting" + said,
                         retryAfterBusyServer);
    }
    if (sqlstate == "53300") {
        return makeError(CloudErrorCode::RequestRateLimited, "the cloud server has too many connections",
                         retryAfterBusyServer);
    }
    // Serialization failures, deadlocks, and a lock wait past the server's lock_timeout.
    if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03") {
        return makeError(CloudErrorCode::ZoneBusy, refused, retryAfterConflict);
    }
    if (errorClass == "53") {
        return makeError(CloudErrorCode::ServiceUnavailable, refused, retryAfterLackOfResources);
    }
    if (errorClass == "28") {
        return makeError(CloudErrorCode::NotAuthenticated, "the cloud server refused the sign-in" + said);
    }
    if (sqlstate == "42501") {
        return makeError(CloudErrorCode::PermissionFailure, refused);
    }
    // No table, schema, database or function of Quillo's.
    if (sqlstate == "42P01" || sqlstate == "3F000" || sqlstate == "3D000" || sqlstate == "42883") {
        return makeError(CloudErrorCode::ServerRejectedRequest,
                         "the cloud server is not set up for Quillo (scripts/cloud-server.sh init)" + said);
    }
    if (errorClass == "23") {
        return makeError(CloudErrorCode::ConstraintViolation, refused);
    }
    if (errorClass == "22" || errorClass == "42") {
        return makeError(CloudErrorCode::InvalidArguments, refused);
    }
    return makeError(CloudErrorCode::InternalError, refused);
}

Opened open(const QByteArray& conninfo, const CloudCancelFlag& cancel, const QByteArray& password)
{
    // Later entries win: the defaults come first, then whatever the
    // connection string says. An empty value is no entry.
    const char* keys[] = {"fallback_application_name", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "password",                  "dbname",          nullptr};
    // Parallel to keys; the final 1 passed to PQconnectStartParams lets libpq expand the dbname
    // value as a whole connection string.
    const char* values[] = {"quillo", "60", "10", "3", password.constData(), conninfo.constData(), nullptr};
    Opened opened;
    Connection connection(PQconnectStartParams(keys, values, 1));
    if (!connection || PQstatus(connection.get()) == CONNECTION_BAD) {
        // libpq could not even read the settings; its message may quote the
        // connection string, so it is not repeated.
        opened.status = CloudAccountStatus::NoAccount;
        opened.configured = false;
        opened.error = makeError(CloudErrorCode::NotAuthenticated,
                                 "no cloud account is configured (the service \"quillo\" of ~/.pg_service.conf, "
                                 "or QUILLO_CLOUD_CONNINFO)");
        return opened;
    }
    // The server's notices (and the farewell of a server shutting down) are
    // not printed: failures reach the caller as errors.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    // Verbose messages carry the server's SQLSTATE, which tells a refused
    // sign-in from a busy server.
    PQsetErrorVerbosity(connection.get(), PQERRORS_VERBOSE);
    QElapsedTimer clock;
    clock.start();
    // A connection started with PQconnectStartParams is first polled as writing.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (cancel.cancelled) {
            opened.error = cancelledError();
            return opened;
        }
        // Checked before each poll, so the limit can be overrun by up to one slice plus one
        // PQconnectPoll call.
        if (clock.elapsed() > connectTimeoutMs) {
            opened.error = makeError(CloudErrorCode::NetworkUnavailable, "the cloud server did not answer in time",
                                     retryAfterUnreachable);
            return opened;
        }
        // Waits for whichever direction libpq last asked for.
        pollfd fd{PQsocket(connection.get()), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = poll(&fd, 1, pollSliceMs);
        // An idle slice or an interrupted poll goes back to the cancel and timeout checks; any
        // other result, an error included, lets PQconnectPoll find out what happened.
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        state = PQconnectPoll(connection.get());
    }
    if (state == PGRES_POLLING_OK) {
        // Default verbosity again, so later messages carry no code or location; exec reads codes
        // from result fields instead.
        PQsetErrorVerbosity(connection.get(), PQERRORS_DEFAULT);
        opened.status = CloudAccountStatus::Available;
        opened.connection = std::move(connection);
        return opened;
    }
    const QString verbose = QString::fromUtf8(PQerrorMessage(connection.get()));
    const QByteArray sqlstate = sqlstateIn(verbose);
    // The message without the code and the server's source location.
    static const QRegularExpression detail(
        QStringLiteral("(?<=FATAL:|ERROR:|PANIC:)\\s+[0-9A-Z]{5}:|\\bLOCATION:[^\\n]*"));
    const QString message = QString(verbose).remove(detail).simplified();
    // A refused sign-in is either a class-28 code or, with no code at all, libpq saying a password
    // was needed.
    if (sqlstate.startsWith("28") || (sqlstate.isEmpty() && PQconnectionNeedsPassword(connection.get()))) {
        opened.status = CloudAccountStatus::NoAccount;
        opened.error = makeError(CloudErrorCode::NotAuthenticated,
                                 "the cloud server refused the sign-in (check ~/.pgpass): " + message);
    } else if (!sqlstate.isEmpty()) {
        opened.error = errorFor(sqlstate, message);
    } else {
        opened.error = makeError(CloudErrorCode::NetworkUnavailable, "the cloud server cannot be reached: " + message,
                                 retryAfterUnreachable);
    }
    return opened;
}

// Returns nullopt on success; result, if given, receives the last command or tuples result.
// Results are drained until PQgetResult gives none, even after an error, so the connection is free
// for the next statement.
std::optional<CloudError> exec(PGconn* connection, const QByteArray& sql, const QList<Param>& params,
                               const CloudCancelFlag& cancel, Result* result, bool binaryResults,
                               const RowHandler& eachRow)
{
    if (cancel.cancelled) {
        return cancelledError();
    }
    // These vectors hold pointers into params' byte arrays, which outlive the call.
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& param : params) {
        values.push_back(param.value.constData());
        lengths.push_back(int(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    // Null types leave parameter types to the server.
    if (!PQsendQueryParams(connection, sql.constData(), int(params.size()), nullptr, values.data(), lengths.data(),
                           formats.data(), binaryResults ? 1 : 0)) {
        return lostConnection(connection);
    }
    // Single-row mode must be set right after sending, before any result is read.
    if (eachRow) {
        PQsetSingleRowMode(connection);
    }
    bool cancelRequested = false;
    std::optional<CloudError> error;
    for (;;) {
        // Input is consumed while busy so that PQgetResult does not block past the cancel checks.
        while (PQisBusy(connection)) {
            // Cancel is requested only once; the loop keeps draining until the server ends the
            // statement.
            if (cancel.cancelled && !cancelRequested) {
                requestCancel(connection);
                cancelRequested = true;
            }
            if (!waitForSocket(connection, POLLIN) || !PQconsumeInput(connection)) {
                return lostConnection(connection);
            }
        }
        Result next(PQgetResult(connection));
        if (!next) {
            break;
        }
        switch (PQresultStatus(next.get())) {
        case PGRES_SINGLE_TUPLE:
            // After the first error, later rows are read but ignored.
            if (!error) {
                error = eachRow(next.get());
                // A handler error asks the server to stop; the server's answer to that stop is
                // ignored, because error is already set.
                if (error && !cancelRequested) {
                    requestCancel(connection);
                    cancelRequested = true;
                }
            }
            break;
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
            if (result && !error) {
                *result = std::move(next);
            }
            break;
        default:
            if (!error) {
                const char* sqlstate = PQresultErrorField(next.get(), PG_DIAG_SQLSTATE);
                // A failed result without a SQLSTATE comes from libpq, not the server, so it
                // counts as a lost connection.
                error = sqlstate && *sqlstate ? resultError(next.get(), cancelRequested) : lostConnection(connection);
            }
            break;
        }
    }
    // A connection that broke without an error result still counts as lost.
    if (!error && PQstatus(connection) == CONNECTION_BAD) {
        error = lostConnection(connection);
    }
    return error;
}

} // namespace pg
