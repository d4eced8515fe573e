/*
 * Replaces or removes one fixed set of outbound firewall rules, as an nftables table on Linux and
 * as persistent Windows Filtering Platform objects on Windows. install and remove both begin by
 * taking a turn from one process-wide queue and hold it until they return, so their steps never
 * interleave. install clears what stands and writes the new set in a single transaction:
 * nftRuleset produces the text for nft, while deleteOurs and addRules work on an open engine
 * handle. Later runs find the earlier objects only through the fixed table name and keys kept
 * here.
 */
#include "platform/kill_switch_firewall.h"

#include "core/one_at_a_time.h"
#include "core/private_file.h"
#include "platform/program_runner.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#endif

namespace KillSwitchFirewall {

namespace {

// ---- one change at a time -------------------------------------------------------------------

QCoro::Task<std::unique_ptr<OneAtATime::Turn>> takeTurn()
{
    // Created on first use and never deleted, so a coroutine still holding or awaiting a turn
    // while the process exits does not meet a destroyed queue.
    static auto *changes = new OneAtATime; // lives as long as the process
    return changes->take();
}

QString notInstalled(const QString &why)
{
    return QString::fromUtf8("Kill Switch в режиме TUN не включён: %1").arg(why);
}

// Shared by nftRuleset and deleteArgs: under two different names, remove would leave the installed
// table standing.
const QString kTable = QStringLiteral("qovi_killswitch");
constexpr unsigned kLinuxMark = 0x514f5649;

#ifndef Q_OS_WIN

// An absolute path, so the PATH of the process has no say in which nft runs.
const QString kNft = QStringLiteral("/usr/sbin/nft");

// Argument lists are built outside the coroutines: g++ 12 miscompiles braced lists of string
// literals inside a coroutine body.
QStringList fileArgs(const QString &file) { return {QStringLiteral("-f"), file}; }
QStringList deleteArgs() { return {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), kTable}; }

#else

// ---- Windows Filtering Platform --------------------------------------------------------------
// Persistent objects outlive the engine session and the client's process, as the nft table does;
// a dynamic session would take them along when the client is killed.

// The system's layer and condition keys and the persistence flags, as the Windows SDK defines
// them; MinGW's headers leave them out.
const GUID kConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
const GUID kConnectV6 = {0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
const GUID kConditionFlags = {0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
const GUID kConditionLocalInterface = {0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
const GUID kConditionAppId = {0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
const GUID kConditionRemoteAddress = {0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr UINT32 kPersistent = 0x00000001;
constexpr UINT32 kIsLoopback = 0x00000001;

// Provider and sublayer are identified by these two keys across runs. With other values,
// deleteOurs would no longer find persistent objects that an earlier run installed.
const GUID kProvider = {0x6b2f1c7a, 0x93d4, 0x4e0b, {0xa5, 0x1e, 0x3c, 0x8f, 0x20, 0x71, 0xd9, 0x46}};
const GUID kSublayer = {0x6b2f1c7b, 0x93d4, 0x4e0b, {0xa5, 0x1e, 0x3c, 0x8f, 0x20, 0x71, 0xd9, 0x46}};

// Owns one engine session and closes it on whichever path the caller leaves. Callers check
// `opened` before using `handle`; it keeps the error code for the message. Copying is forbidden
// because two copies would close the same session twice.
struct EngineHandle {
    HANDLE handle = nullptr;
    DWORD opened = ERROR_SUCCESS;
    EngineHandle()
    {
        FWPM_SESSION0 session{};
        opened = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &handle);
    }
    ~EngineHandle()
    {
        if (handle)
            FwpmEngineClose0(handle);
    }
    EngineHandle(const EngineHandle &) = delete;
    EngineHandle &operator=(const EngineHandle &) = delete;
};

// Deletes every filter of ours at `layer`; true when there was one.
bool deleteFiltersAt(HANDLE engine, const GUID &layer)
{
    FWPM_FILTER_ENUM_TEMPLATE0 query{};
    GUID provider = kProvider;
    query.providerKey = &provider;
    query.layerKey = layer;
    // The query sets no conditions, so it selects by provider and layer alone; the full action
    // mask makes it return blocking and permitting filters alike.
    query.enumType = FWP_FILTER_ENUM_OVERLAPPING;
    query.actionMask = 0xFFFFFFFF;
    HANDLE listing = nullptr;
    if (FwpmFilterCreateEnumHandle0(engine, &query, &listing) != ERROR_SUCCESS)
        return false;
    bool found = false;
    // Reads batches of at most 64 until one comes back empty: 70 filters arrive as 64, then 6,
    // then 0. The enumeration works on a snapshot taken when its handle was created, so deleting
    // inside the loop does not make it skip entries.
    for (;;) {
        FWPM_FILTER0 **entries = nullptr;
        UINT32 count = 0;
        if (FwpmFilterEnum0(engine, listing, 64, &entries, &count) != ERROR_SUCCESS || count == 0) {
            if (entries)
                FwpmFreeMemory0(reinterpret_cast<void **>(&entries));
            break;
        }
        // The deletion stands to the left of `||`, so it still runs for the remaining entries once
        // `found` is true.
        for (UINT32 i = 0; i < count; ++i)
            found = FwpmFilterDeleteById0(engine, entries[i]->filterId) == ERROR_SUCCESS || found;
        FwpmFreeMemory0(reinterpret_cast<void **>(&entries));
    }
    FwpmFilterDestroyEnumHandle0(engine, listing);
    return found;
}

// Filters go first because the engine refuses to delete a sublayer or provider that something
// still refers to. Errors are only folded into the result: on a first install there is nothing to
// delete, and that must not stop it. The caller supplies the transaction.
bool deleteOurs(HANDLE engine)
{
    bool found = deleteFiltersAt(engine, kConnectV4);
    found = deleteFiltersAt(engine, kConnectV6) || found;
    found = FwpmSubLayerDeleteByKey0(engine, &kSublayer) == ERROR_SUCCESS || found;
    found = FwpmProviderDeleteByKey0(engine, &kProvider) == ERROR_SUCCESS || found;
    return found;
}

// Adds one persistent filter to our sublayer. With no conditions it matches all traffic of the
// layer; conditions on different fields must all hold. The condition values may point at the
// caller's locals, which therefore have to live until this returns.
DWORD addFilter(HANDLE engine, const GUID &layer, FWP_ACTION_TYPE action, UINT8 weight,
                FWPM_FILTER_CONDITION0 *conditions, UINT32 count)
{
    FWPM_FILTER0 filter{};
    GUID provider = kProvider;
    wchar_t name[] = L"QOVI Kill Switch";
    filter.displayData.name = name;
    filter.flags = kPersistent;
    filter.providerKey = &provider;
    filter.layerKey = layer;
    filter.subLayerKey = kSublayer;
    // An 8-bit weight names one of the ranges 0 to 15, and the engine places the filter within it;
    // a higher range is evaluated first.
    filter.weight.type = FWP_UINT8;
    filter.weight.uint8 = weight;
    filter.numFilterConditions = count;
    filter.filterCondition = count ? conditions : nullptr;
    filter.action.type = action;
    UINT64 id = 0;
    return FwpmFilterAdd0(engine, &filter, nullptr, &id);
}

// Per family: everything blocked; loopback, the tunnel's adapter and the core's program towards
// the servers allowed, each by a heavier filter in our sublayer.
DWORD addRules(HANDLE engine, const Rules &rules)
{
    // The order is fixed by the references: the sublayer names the provider, and the filters name
    // both. An early return leaves a partial set behind, which the caller discards by aborting the
    // transaction.
    FWPM_PROVIDER0 provider{};
    wchar_t name[] = L"QOVI Kill Switch";
    provider.providerKey = kProvider;
    provider.displayData.name = name;
    provider.flags = kPersistent;
    if (const DWORD e = FwpmProviderAdd0(engine, &provider, nullptr))
        return e;
    FWPM_SUBLAYER0 sublayer{};
    GUID providerKey = kProvider;
    sublayer.subLayerKey = kSublayer;
    sublayer.displayData.name = name;
    sublayer.flags = kPersistent;
    sublayer.providerKey = &providerKey;
    // The largest 16-bit weight, which puts this sublayer ahead of lighter ones.
    sublayer.weight = 0xFFFF;
    if (const DWORD e = FwpmSubLayerAdd0(engine, &sublayer, nullptr))
        return e;

    // The adapter the core made under our name; without it only loopback and the core pass.
    NET_LUID tun{};
    const std::wstring alias = QString::fromLatin1(kTunDevice).toStdWString();
    // The name is resolved to the adapter's identifier at this moment, so an adapter created
    // afterwards is not let through until install runs again. The nft rules compare the name
    // itself and have no such dependency.
    const bool haveTun = ConvertInterfaceAliasToLuid(alias.c_str(), &tun) == NO_ERROR;
    FWP_BYTE_BLOB *app = nullptr;
    const std::wstring core = QDir::toNativeSeparators(rules.coreProgram).toStdWString();
    if (const DWORD e = FwpmGetAppIdFromFileName0(core.c_str(), &app))
        return e;
    // From here on errors leave through `break`, not `return`, so that the application identifier
    // allocated above is freed at the end.
    DWORD result = ERROR_SUCCESS;
    for (const GUID &layer : {kConnectV4, kConnectV6}) {
        const bool v4 = IsEqualGUID(layer, kConnectV4);
        // Weight 0 makes this the last resort. A connection from the core to a server matches both
        // this filter and the one of weight 13; the heavier is evaluated first and permits it.
        if ((result = addFilter(engine, layer, FWP_ACTION_BLOCK, 0, nullptr, 0)))
            break;
        FWPM_FILTER_CONDITION0 loopback{};
        loopback.fieldKey = kConditionFlags;
        loopback.matchType = FWP_MATCH_FLAGS_ALL_SET;
        loopback.conditionValue.type = FWP_UINT32;
        loopback.conditionValue.uint32 = kIsLoopback;
        if ((result = addFilter(engine, layer, FWP_ACTION_PERMIT, 15, &loopback, 1)))
            break;
        if (haveTun) {
            // 64-bit condition values are passed by pointer, so this copy has to stay in scope
            // until addFilter has returned.
            UINT64 luid = tun.Value;
            FWPM_FILTER_CONDITION0 through{};
            through.fieldKey = kConditionLocalInterface;
            through.matchType = FWP_MATCH_EQUAL;
            through.conditionValue.type = FWP_UINT64;
            through.conditionValue.uint64 = &luid;
            if ((result = addFilter(engine, layer, FWP_ACTION_PERMIT, 14, &through, 1)))
                break;
        }
        for (const QString &server : rules.servers) {
            const QHostAddress address(server);
            // Each server belongs to one layer only: an IPv4 address gives true != true in the
            // first pass and is added, then true != false in the second and is skipped.
            if ((address.protocol() == QAbstractSocket::IPv4Protocol) != v4)
                continue;
            // Both conditions must hold: the core reaches no other address through this filter,
            // and another program does not reach the server through it.
            FWPM_FILTER_CONDITION0 conditions[2]{};
            conditions[0].fieldKey = kConditionAppId;
            conditions[0].matchType = FWP_MATCH_EQUAL;
            conditions[0].conditionValue.type = FWP_BYTE_BLOB_TYPE;
            conditions[0].conditionValue.byteBlob = app;
            conditions[1].fieldKey = kConditionRemoteAddress;
            conditions[1].matchType = FWP_MATCH_EQUAL;
            // Declared outside the IPv6 branch because the condition keeps a pointer to it until
            // addFilter is called.
            FWP_BYTE_ARRAY16 bytes{};
            if (v4) {
                conditions[1].conditionValue.type = FWP_UINT32;
                // The engine takes IPv4 addresses in host byte order, which is what toIPv4Address
                // returns, so no swapping is needed.
                conditions[1].conditionValue.uint32 = address.toIPv4Address();
            } else {
                const Q_IPV6ADDR six = address.toIPv6Address();
                std::memcpy(bytes.byteArray16, six.c, sizeof bytes.byteArray16);
                conditions[1].conditionValue.type = FWP_BYTE_ARRAY16_TYPE;
                conditions[1].conditionValue.byteArray16 = &bytes;
            }
            if ((result = addFilter(engine, layer, FWP_ACTION_PERMIT, 13, conditions, 2)))
                break;
        }
        // The `break` above leaves only the server loop; this one keeps a failure from being
        // overwritten by the next layer's results.
        if (result)
            break;
    }
    FwpmFreeMemory0(reinterpret_cast<void **>(&app));
    return result;
}

#endif

} // namespace

QString nftRuleset(const Rules &rules)
{
    QStringList four, six;
    // Only addresses reach the rule text, written back by the parser: nothing a subscription
    // wrote can add words to the ruleset.
    for (const QString &server : rules.servers) {
        QHostAddress address(server);
        // Otherwise toString would append the scope, such as `%eth0`, to a link-local address and
        // put it into the address set.
        address.setScopeId(QString());
        if (address.isNull())
            continue;
        (address.protocol() == QAbstractSocket::IPv6Protocol ? six : four) << address.toString();
    }
    const QString device = QString::fromLatin1(kTunDevice);
    // Padded to eight hexadecimal digits, giving 0x514f5649.
    const QString mark = QStringLiteral("0x%1").arg(kLinuxMark, 8, 16, QLatin1Char('0'));
    QStringList out;
    // Deleting a table that does not exist is an error that would make nft reject the whole file,
    // so the first line declares it, which changes nothing when it already stands.
    out << QStringLiteral("table inet %1").arg(kTable) << QStringLiteral("delete table inet %1").arg(kTable)
        << QStringLiteral("table inet %1 {").arg(kTable) << QStringLiteral("\tchain output {")
        << QStringLiteral("\t\ttype filter hook output priority filter; policy drop;")
        << QStringLiteral("\t\toifname \"lo\" accept") << QStringLiteral("\t\toifname \"%1\" accept").arg(device);
    // Left out for an empty list, since nft does not accept an empty `{ }` set. With no servers in
    // either family, the drop policy holds back the core's marked traffic as well.
    if (!four.isEmpty())
        out << QStringLiteral("\t\tmeta mark %1 ip daddr { %2 } accept").arg(mark, four.join(QStringLiteral(", ")));
    if (!six.isEmpty())
        out << QStringLiteral("\t\tmeta mark %1 ip6 daddr { %2 } accept").arg(mark, six.join(QStringLiteral(", ")));
    // Without neighbour discovery no IPv6 packet reaches even the gateway; it carries nothing of
    // the user's.
    out << QStringLiteral("\t\ticmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept")
        << QStringLiteral("\t}")
        // Traffic of containers and virtual machines routed through this host leaves only
        // through the tunnel as well.
        << QStringLiteral("\tchain forward {") << QStringLiteral("\t\ttype filter hook forward priority filter; policy drop;")
        << QStringLiteral("\t\toifname \"%1\" accept").arg(device) << QStringLiteral("\t}") << QStringLiteral("}");
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The parameters are taken by value because the coroutine can suspend before it uses them. An
// empty result means success.
QCoro::Task<std::optional<QString>> install(std::shared_ptr<ProgramRunner> runner, Rules rules)
{
    const auto turn = co_await takeTurn();
#ifdef Q_OS_WIN
    Q_UNUSED(runner);
    EngineHandle engine;
    if (engine.opened != ERROR_SUCCESS)
        co_return notInstalled(QString::fromUtf8("Windows Filtering Platform недоступна (код 0x%1).")
                                   .arg(quint32(engine.opened), 8, 16, QLatin1Char('0')));
    DWORD result = FwpmTransactionBegin0(engine.handle, 0);
    if (result == ERROR_SUCCESS) {
        // The result is ignored, as finding nothing to delete is normal. The old rules stay in
        // force until the commit, and an abort keeps them.
        deleteOurs(engine.handle);
        result = addRules(engine.handle, rules);
        // The comma expression aborts and then yields the error from addRules, so the message
        // shows the cause and not the outcome of the abort.
        result = result == ERROR_SUCCESS ? FwpmTransactionCommit0(engine.handle) : (FwpmTransactionAbort0(engine.handle), result);
    }
    if (result != ERROR_SUCCESS)
        co_return notInstalled(QString::fromUtf8("Windows Filtering Platform отказала (код 0x%1). Запустите QOVI от имени администратора.")
                                   .arg(quint32(result), 8, 16, QLatin1Char('0')));
    co_return std::nullopt;
#else
    // One fixed file name is enough, because the turn is held until nft has finished reading it.
    const QString file = QDir(rules.scratchFolder).absoluteFilePath(QStringLiteral("killswitch.nft"));
    if (const std::optional<QString> failed = writePrivateFile(file, nftRuleset(rules).toUtf8()))
        co_return notInstalled(QString::fromUtf8("правила не записаны: %1").arg(*failed));
    const ProgramResult r = co_await runner->run(kNft, fileArgs(file));
    // Removed before the outcome is examined, so the failure returns below do not leave the
    // ruleset on disk.
    QFile::remove(file);
    if (!r.started)
        co_return notInstalled(QString::fromUtf8("нет программы %1 (пакет nftables). Установите её или выключите Kill Switch.").arg(kNft));
    if (!r.succeeded())
        co_return notInstalled(QString::fromUtf8("nft не принял правила (код %1). Нужны права администратора сети: "
                                                 "запустите QOVI от root или выключите Kill Switch.")
                                   .arg(r.exitCode));
    co_return std::nullopt;
#endif
}

QCoro::Task<bool> remove(std::shared_ptr<ProgramRunner> runner)
{
    const auto turn = co_await takeTurn();
#ifdef Q_OS_WIN
    Q_UNUSED(runner);
    EngineHandle engine;
    if (engine.opened != ERROR_SUCCESS || FwpmTransactionBegin0(engine.handle, 0) != ERROR_SUCCESS)
        co_return false;
    const bool found = deleteOurs(engine.handle);
    // A failed commit gives false even when objects were found, because the deletions have then
    // not taken effect.
    co_return FwpmTransactionCommit0(engine.handle) == ERROR_SUCCESS && found;
#else
    // Fails when there is no table of ours, or no nft to have made one.
    const ProgramResult r = co_await runner->run(kNft, deleteArgs());
    co_return r.succeeded();
#endif
}

std::optional<unsigned> coreMark()
{
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    // The same constant that nftRuleset matches. If the core marked its sockets with another
    // value, the drop policy would cut it off from the servers.
    return kLinuxMark;
#endif
}

QString leftoverNotice()
{
    return QString::fromUtf8("Kill Switch блокировал трафик после аварийного завершения — блокировка снята.");
}

} // namespace KillSwitchFirewall
