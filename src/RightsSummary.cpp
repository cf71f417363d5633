#include "RightsSummary.h"

#include "odbc/wrapper/AccountRights.h"

#include <QJsonArray>

namespace {

QString TableOf(const AccountRights& rights)
{
    return rights.Schema.isEmpty() ? rights.TableName
                                   : QStringLiteral("%1.%2").arg(rights.Schema, rights.TableName);
}

QString ReadOnlyName(AccountRights::ReadOnly by)
{
    switch (by) {
    case AccountRights::ReadOnly::No:
        return {};
    case AccountRights::ReadOnly::Standby:
        return QStringLiteral("standby");
    case AccountRights::ReadOnly::Server:
        return QStringLiteral("server");
    case AccountRights::ReadOnly::Session:
        return QStringLiteral("session");
    case AccountRights::ReadOnly::Connection:
        return QStringLiteral("connection");
    case AccountRights::ReadOnly::File:
        return QStringLiteral("file");
    case AccountRights::ReadOnly::Folder:
        return QStringLiteral("folder");
    }
    return {};
}

}  // namespace

QStringList RightsLines(const AccountRights& rights)
{
    QStringList lines;
    if (!rights.ReadError.isEmpty())
        lines << QStringLiteral("EMP の権限: 確かめられません（%1）").arg(rights.ReadError);
    else if (rights.Known && !rights.TableFound)
        lines << QStringLiteral("EMP の権限: EMP が見つかりません");
    else if (rights.Known) {
        QStringList granted;
        QStringList missing;
        const auto add = [&](const QString& right, bool whole, const QStringList& some) {
            if (whole)
                granted << right;
            else if (!some.isEmpty())
                granted
                    << QStringLiteral("%1 (%2 のみ)").arg(right, some.join(QStringLiteral(", ")));
            else
                missing << right;
        };
        add(QStringLiteral("SELECT"), rights.Select, {});
        add(QStringLiteral("INSERT"), rights.Insert, rights.InsertColumns);
        add(QStringLiteral("UPDATE"), rights.Update, rights.UpdateColumns);
        add(QStringLiteral("DELETE"), rights.Delete, {});
        QString line =
            QStringLiteral("EMP の権限 (%1): %2")
                .arg(TableOf(rights), granted.isEmpty() ? QStringLiteral("なし")
                                                        : granted.join(QStringLiteral(", ")));
        if (!missing.isEmpty() && !granted.isEmpty())
            line += QStringLiteral("; なし: %1").arg(missing.join(QStringLiteral(", ")));
        if (!rights.UnseenRoles.isEmpty())
            line += QStringLiteral("（ロール %1 の権限は含みません）").arg(rights.UnseenRoles);
        lines << line;
    }
    if (rights.ReadOnlyBy != AccountRights::ReadOnly::No)
        lines << QStringLiteral("読み取り専用: %1").arg(rights.ReadOnlyText());
    return lines;
}

QJsonObject RightsJson(const AccountRights& rights)
{
    QJsonObject json{
        {QStringLiteral("known"), rights.Known},
        {QStringLiteral("readOnly"), rights.ReadOnlyBy != AccountRights::ReadOnly::No},
    };
    if (rights.ReadOnlyBy != AccountRights::ReadOnly::No) {
        json.insert(QStringLiteral("readOnlyBy"), ReadOnlyName(rights.ReadOnlyBy));
        json.insert(QStringLiteral("readOnlyDetail"), rights.ReadOnlyDetail);
    }
    if (!rights.ReadError.isEmpty())
        json.insert(QStringLiteral("error"), rights.ReadError);
    if (!rights.Known)
        return json;
    json.insert(QStringLiteral("table"),
                rights.TableFound ? QJsonValue(TableOf(rights)) : QJsonValue(QJsonValue::Null));
    if (!rights.TableFound)
        return json;
    json.insert(QStringLiteral("select"), rights.Select);
    json.insert(QStringLiteral("insert"), rights.Insert);
    json.insert(QStringLiteral("update"), rights.Update);
    json.insert(QStringLiteral("delete"), rights.Delete);
    json.insert(QStringLiteral("insertColumns"), QJsonArray::fromStringList(rights.InsertColumns));
    json.insert(QStringLiteral("updateColumns"), QJsonArray::fromStringList(rights.UpdateColumns));
    if (!rights.UnseenRoles.isEmpty())
        json.insert(QStringLiteral("unseenRoles"), rights.UnseenRoles);
    return json;
}
