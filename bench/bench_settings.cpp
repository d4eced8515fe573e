// Encoding and decoding of the stored settings text: this runs at every start and every switch.
#include "core/qovi_settings.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SettingsEncode(benchmark::State &state)
{
    QoviSettings s;
    s.excludedApps = {QStringLiteral("chrome.exe"), QStringLiteral("telegram.exe")};
    for (auto _ : state)
        benchmark::DoNotOptimize(s.encode());
}
BENCHMARK(BM_SettingsEncode);

void BM_SettingsDecode(benchmark::State &state)
{
    QoviSettings s;
    s.excludedApps = {QStringLiteral("chrome.exe"), QStringLiteral("telegram.exe")};
    const std::optional<QString> text = s.encode();
    for (auto _ : state)
        benchmark::DoNotOptimize(QoviSettings::tryDecode(text));
}
BENCHMARK(BM_SettingsDecode);

} // namespace
