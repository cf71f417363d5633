// Before any Qt header: GLib's headers name struct members "signals", which Qt defines as a word
// of its own.
#include <libsecret/secret.h>

#include "KeyRing.h"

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
const SecretSchema* schema()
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
    std::string Text() const { return Raw && Raw->message ? Raw->message : "不明なエラー"; }
};

struct Unref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
    void operator()(SecretValue* value) const { secret_value_unref(value); }
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// The attributes of the key's item; name must outlive the table.
std::unique_ptr<GHashTable, Unref> attributesOf(const QByteArray& name)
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
bool hasSessionBus()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime.startsWith('/') && ::stat((runtime + "/bus").constData(), &st) == 0
           && S_ISSOCK(st.st_mode);
}

// Searches the collection for the key's item, with its secret loaded; null when there is none.
std::unique_ptr<GList, Unref> search(SecretCollection* collection)
{
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    const auto attributes = attributesOf(name);
    Error error;
    std::unique_ptr<GList, Unref> found(secret_collection_search_sync(
        collection, schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.Raw));
    if (error.Raw)
        throw std::runtime_error("キーリングが鍵の読み取りに答えません: " + error.Text());
    return found;
}

Session probe()
{
    Session session;
    if (!hasSessionBus()) {
        session.Problem = "セッションバスがありません";
        return session;
    }
    Error error;
    session.Service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.Raw);
    if (!session.Service) {
        session.Problem =
            "Secret Service (GNOME Keyring, KWallet) に接続できません: " + error.Text();
        return session;
    }
    session.Collection = secret_collection_for_alias_sync(
        session.Service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.Raw);
    if (!session.Collection) {
        session.Problem = error.Raw ? "既定のキーリングを開けません: " + error.Text()
                                    : std::string("既定のキーリングがありません");
        return session;
    }
    if (secret_collection_get_locked(session.Collection)) {
        session.Problem = "キーリングがロックされています";
        return session;
    }
    // A keyring may be there and still refuse: it is trusted once it has answered a read.
    try {
        search(session.Collection);
    } catch (const std::runtime_error& e) {
        session.Problem = e.what();
    }
    return session;
}

Session& session()
{
    static Session probed = probe();
    return probed;
}

// The session, once the probe found it usable. Throws why not.
Session& usable()
{
    Session& s = session();
    const std::lock_guard lock(mutex);
    if (!s.Problem.empty())
        throw std::runtime_error(s.Problem);
    return s;
}

// A failure that makes the keyring unusable for the rest of the run.
[[noreturn]] void fail(const std::string& problem)
{
    {
        const std::lock_guard lock(mutex);
        session().Problem = problem;
    }
    throw std::runtime_error(problem);
}

}  // namespace

void KeyRing::GiveUp(const QString& problem)
{
    const std::lock_guard lock(mutex);
    session().Problem = problem.toStdString();
}

QString KeyRing::Problem()
{
    Session& s = session();
    const std::lock_guard lock(mutex);
    return QString::fromStdString(s.Problem);
}

bool KeyRing::Read(unsigned char* key, std::size_t size)
{
    Session& s = usable();
    std::unique_ptr<GList, Unref> found;
    try {
        found = search(s.Collection);
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    if (!found)
        return false;
    // Without SECRET_SEARCH_ALL the search gives one item at most.
    std::unique_ptr<SecretValue, Unref> value(
        secret_item_get_secret(static_cast<SecretItem*>(found->data)));
    if (!value)
        fail("キーリングの鍵を読み取れません (ロックされています)");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes || length != size)
        fail("キーリングの鍵の大きさが " + std::to_string(size) + " バイトではありません");
    std::memcpy(key, bytes, size);
    return true;
}

void KeyRing::Store(const unsigned char* key, std::size_t size)
{
    Session& s = usable();
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    const auto attributes = attributesOf(name);
    const QByteArray label =
        QStringLiteral("%1 のパスワードの鍵").arg(QCoreApplication::applicationName()).toUtf8();
    // libsecret copies the secret into memory of its own that is never swapped out.
    const std::unique_ptr<SecretValue, Unref> value(
        secret_value_new(reinterpret_cast<const gchar*>(key), static_cast<gssize>(size),
                         "application/octet-stream"));
    Error error;
    SecretItem* item =
        secret_item_create_sync(s.Collection, schema(), attributes.get(), label.constData(),
                                value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &error.Raw);
    if (!item)
        fail("キーリングに鍵を置けません: " + error.Text());
    g_object_unref(item);
}
