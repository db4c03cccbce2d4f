// Per-point work on user-struct records: writing a point's fields with range widening, appending its record,
// and carrying records from an input's layout into a merged one. Each row is Google benchmark's CPU time per
// iteration; the time per record at 10M is compared with that at 1M.

#include <benchmark/benchmark.h>

#include <vector>

#include "figuretable.h"
#include "qellibrary/userstruct/userstructarray.h"

namespace {

using qel::AddField;
using qel::DataType;
using qel::UserStruct;

UserStruct LasLikeLayout() {
  UserStruct s;
  s.AppendField(AddField(L"intensity", DataType::Uint16));
  s.AppendField(AddField(L"classification", DataType::Uint8));
  s.AppendField(AddField(L"GPSTime", DataType::Double));
  s.AppendField(AddField(L"return_number", DataType::Uint8));
  s.AppendField(AddField(L"fileIndex", DataType::Uint8));
  s.Build();
  return s;
}

// Time per record stays flat from 1 to 10 million: appending is amortised constant.
void AppendUserStructRecords(benchmark::State& state) {
  const auto count = state.range(0);
  UserStruct s = LasLikeLayout();
  for (auto _ : state) {
    qel::UserStructArray records;
    records.Create(s, 0);
    for (std::int64_t i = 0; i < count; ++i) {
      s.SetUint16UpdatingRange(static_cast<std::uint16_t>(i), 0, true);
      s.SetUint8UpdatingRange(static_cast<std::uint8_t>(i & 31), 1, true);
      s.SetValueAndRange(static_cast<double>(i) * 1e-3, 2, true);
      s.SetUint8UpdatingRange(static_cast<std::uint8_t>(1 + (i & 3)), 3, true);
      s.SetUint8UpdatingRange(0, 4, true);
      records.Append(s.currentRecord.Data());
    }
    benchmark::DoNotOptimize(records.Data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  const std::string name = " user-struct records of 5 fields";
  qel::bench::Report(state, {.name = "Append " + std::to_string(count / 1'000'000) + "M" + name,
                             .points = static_cast<double>(count),
                             .peer = count > 1'000'000 ? "Append 1M" + name : ""});
}
BENCHMARK(AppendUserStructRecords)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// Converting each point of an input whose layout differs from the merged one (types and order change).
void ConvertRecordsBetweenLayouts(benchmark::State& state) {
  UserStruct input;
  input.AppendField(AddField(L"GPSTime", DataType::Double));
  input.AppendField(AddField(L"intensity", DataType::Uint8));
  input.AppendField(AddField(L"classification", DataType::Uint8));
  input.Build();
  UserStruct merged = LasLikeLayout();
  std::vector<unsigned char> out(merged.recordBytes);
  std::int64_t i = 0;
  for (auto _ : state) {
    input.SetValue(static_cast<double>(++i), 0, input.currentRecord.Data(), false);
    UserStruct::CopyRecordFrom(input, input.currentRecord.Data(), merged, out.data());
    merged.ConvertRecordWidening(input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  qel::bench::Report(state, {.name = "One record into another layout"});
}
BENCHMARK(ConvertRecordsBetweenLayouts);

}  // namespace
