// The chart-line reader on any bytes: the input's lines become a chart's lines, which are
// read, summed and sorted, and then walked as painting and picking walk them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ChartValues.h"
#include "PieGeometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TStringList lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.Add(text.substr(start, end - start));
    start = end + 1;
  }
  TStringListWithDouble values;
  double total = 0;
  const int accepted = LoadValues(lines, values, total);
  if (accepted != values.Count() || accepted > lines.Count()) std::abort();
  for (int i = 0; i + 1 < values.Count(); ++i) {
    // Largest first; NaN cannot be read, so every pair compares.
    if (values.Value(i) < values.Value(i + 1)) std::abort();
    double again;
    const std::string_view stripped = values.Strings(i);
    if (!ReadChartNumber(ChartNumberText(stripped), again) || again != values.Value(i))
      std::abort();
    (void)ChartLabel(stripped);
  }
  // Painting's and picking's walk over the slices, on a small and an odd-sized control.
  for (const auto& [w, h] : {std::pair{297, 297}, std::pair{64, 31}}) {
    TSliceState s = FirstSlice(w, h);
    for (int i = 0; i < values.Count() && i < 4096; ++i) {
      AdvanceAngles(s, values.Value(i), total, true);
      if (LabelRoom(s)) (void)PlaceLabel(s, w, h, 40, 13);
      const TBounds b = SliceBounds(s, w, h);
      if (!b.Empty() && (b.left < 0 || b.top < 0 || b.right > w || b.bottom > h)) std::abort();
      StepOn(s);
    }
    for (int y = 0; y < h; y += h / 8 + 1)
      for (int x = 0; x < w; x += w / 8 + 1) {
        const int line = PickLine(values, total, w, h, x, y);
        if (line < -1 || line >= values.Count()) std::abort();
      }
  }
  return 0;
}
