// Before any Qt header: GLib's headers name struct members "signals", which Qt defines as a word
// of its own.
#include <libsecret/secret.h>

#include "KeyRing.h"
#include "SettingsMessages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

constexpr char kSchemaName[] = "org.conntest.LoginKey";
constexpr char kApplication[] = "application";

// The key's item: found by the schema and the application's name, as the key file's folder is.
const SecretSchema* Schema()
{
    static const SecretSchema made = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kApplication, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &made;
}

struct Error {
    GError* Raw = nullptr;
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error()
    {
        if (Raw)
            g_error_free(Raw);
    }
    std::string Text() const
    {
        return Raw && Raw->message ? Raw->message : SettingsMessages::kUnknownError;
    }
};

struct Unref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
    void operator()(SecretValue* value) const { secret_value_unref(value); }
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// The attributes of the key's item; name must outlive the table.
std::unique_ptr<GHashTable, Unref> AttributesOf(const QByteArray& name)
{
    std::unique_ptr<GHashTable, Unref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>(kApplication),
                        const_cast<char*>(name.constData()));
    return table;
}

struct Session {
    SecretService* Service = nullptr;
    SecretCollection* Collection = nullptr;
    std::string Problem;
};

std::mutex mutex;

// Whether the process has a session bus to ask. Outside a session GLib would start a bus of its
// own (dbus-launch), which has no keyring.
bool HasSessionBus()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime.startsWith('/') && ::stat((runtime + "/bus").constData(), &st) == 0
           && S_ISSOCK(st.st_mode);
}

// Searches the collection for the key's item, with its secret loaded; null when there is none.
std::unique_ptr<GList, Unref> Search(SecretCollection* collection)
{
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    const auto attributes = AttributesOf(name);
    Error error;
    std::unique_ptr<GList, Unref> found(secret_collection_search_sync(
        collection, Schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.Raw));
    if (error.Raw)
        throw std::runtime_error(SettingsMessages::KeyringNoAnswer(error.Text()));
    return found;
}

Session Probe()
{
    Session session;
    if (!HasSessionBus()) {
        session.Problem = SettingsMessages::kNoSessionBus;
        return session;
    }
    Error error;
    session.Service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.Raw);
    if (!session.Service) {
        session.Problem = SettingsMessages::NoSecretService(error.Text());
        return session;
    }
    session.Collection = secret_collection_for_alias_sync(
        session.Service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.Raw);
    if (!session.Collection) {
        session.Problem = error.Raw ? SettingsMessages::DefaultKeyringUnopened(error.Text())
                                    : std::string(SettingsMessages::kNoDefaultKeyring);
        return session;
    }
    if (secret_collection_get_locked(session.Collection)) {
        session.Problem = SettingsMessages::kKeyringLocked;
        return session;
    }
    // A keyring may be there and still refuse: it is trusted once it has answered a read.
    try {
        Search(session.Collection);
    } catch (const std::runtime_error& e) {
        session.Problem = e.what();
    }
    return session;
}

Session& TheSession()
{
    static Session probed = Probe();
    return probed;
}

// The session, once the probe found it usable. Throws why not.
Session& Usable()
{
    Session& s = TheSession();
    const std::lock_guard lock(mutex);
    if (!s.Problem.empty())
        throw std::runtime_error(s.Problem);
    return s;
}

// A failure that makes the keyring unusable for the rest of the run.
[[noreturn]] void Fail(const std::string& problem)
{
    {
        const std::lock_guard lock(mutex);
        TheSession().Problem = problem;
    }
    throw std::runtime_error(problem);
}

}  // namespace

void KeyRing::GiveUp(const QString& problem)
{
    const std::lock_guard lock(mutex);
    TheSession().Problem = problem.toStdString();
}

QString KeyRing::Problem()
{
    Session& s = TheSession();
    const std::lock_guard lock(mutex);
    return QString::fromStdString(s.Problem);
}

bool KeyRing::Read(unsigned char* key, std::size_t size)
{
    Session& s = Usable();
    std::unique_ptr<GList, Unref> found;
    try {
        found = Search(s.Collection);
    } catch (const std::runtime_error& e) {
        Fail(e.what());
    }
    if (!found)
        return false;
    // Without SECRET_SEARCH_ALL the search gives one item at most.
    std::unique_ptr<SecretValue, Unref> value(
        secret_item_get_secret(static_cast<SecretItem*>(found->data)));
    if (!value)
        Fail(SettingsMessages::kKeyLocked);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes || length != size)
        Fail(SettingsMessages::KeyringKeyWrongSize(size));
    std::memcpy(key, bytes, size);
    return true;
}

void KeyRing::Store(const unsigned char* key, std::size_t size)
{
    Session& s = Usable();
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    const auto attributes = AttributesOf(name);
    const QByteArray label =
        SettingsMessages::KeyItemLabel(QCoreApplication::applicationName()).toUtf8();
    // libsecret copies the secret into memory of its own that is never swapped out.
    const std::unique_ptr<SecretValue, Unref> value(
        secret_value_new(reinterpret_cast<const gchar*>(key), static_cast<gssize>(size),
                         "application/octet-stream"));
    Error error;
    SecretItem* item =
        secret_item_create_sync(s.Collection, Schema(), attributes.get(), label.constData(),
                                value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &error.Raw);
    if (!item)
        Fail(SettingsMessages::KeyNotStored(error.Text()));
    g_object_unref(item);
}
