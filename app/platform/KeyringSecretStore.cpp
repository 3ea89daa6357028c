/*
 * Reads and writes binary secrets in the Secret Service keyring through libsecret's blocking
 * calls. Each secret is found by its pair of service and name under one shared schema. Both calls
 * turn a GError into a storage failure, and both release the libsecret value they take.
 */
#include "platform/KeyringSecretStore.h"

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {
const SecretSchema* schema()
{
    // Static, so the pointer given to libsecret stays valid for the whole process. The attribute
    // with a null name ends the attribute list, and the trailing zero and null fields are the
    // struct's reserved members.
    static const SecretSchema quilloSecret = {"app.quillo.Quillo.Secret",
                                              SECRET_SCHEMA_NONE,
                                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                               {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                              0,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
    return &quilloSecret;
}

// Takes ownership of the error: its message is copied into the failure before the error is freed,
// so the caller must not touch the error afterwards.
Failure failureOf(GError* error)
{
    const Failure failure = Failure::storage(QString::fromUtf8(error->message));
    g_error_free(error);
    return failure;
}
} // namespace

Outcome<std::optional<QByteArray>> KeyringSecretStore::read(const QString& name)
{
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.toUtf8().constData(), "name",
                                           name.toUtf8().constData(), nullptr);
    if (error) {
        return failureOf(error);
    }
    // No error and no value means nothing is stored under the name. That gives an empty optional,
    // not a failure.
    if (!value) {
        return std::optional<QByteArray>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied into the QByteArray before the value is
    // unreferenced.
    const QByteArray secret(bytes, qsizetype(length));
    secret_value_unref(value);
    return std::optional(secret);
}

Done KeyringSecretStore::write(const QString& name, const QByteArray& secret)
{
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.constData(), gssize(secret.size()), "application/octet-stream");
    const QString label = service_ + ": " + name;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &error, "service",
        service_.toUtf8().constData(), "name", name.toUtf8().constData(), nullptr);
    // Unreferenced before either outcome is checked, so every return path releases the value.
    secret_value_unref(value);
    if (error) {
        return failureOf(error);
    }
    // A false answer that comes without a GError still counts as a failure, with a message of its
    // own.
    if (!stored) {
        return Failure::storage("the keyring did not keep the secret");
    }
    return {};
}
