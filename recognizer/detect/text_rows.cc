#include "recognizer/detect/text_rows.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

struct Blob {
  cv::Rect box;
  float cy = 0;
  int source = 0;  // the connected component it was cut from
};

std::vector<Blob> FindBlobs(const cv::Mat& binary, const TextRowOptions& options) {
  cv::Mat labels, stats, centroids;
  int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
  std::vector<Blob> blobs;
  for (int i = 1; i < count; ++i) {
    int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (h < options.min_char_height || h > options.max_char_height) continue;
    float aspect = static_cast<float>(w) / static_cast<float>(h);
    float fill = static_cast<float>(area) / static_cast<float>(w * h);
    if (fill < 0.15f || fill > 0.95f) continue;
    cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), w, h);
    // Characters that touch make one wide blob: cut it into character widths.
    int pieces = 1;
    if (aspect > 1.1f) {
      if (aspect > 4.5f || fill > 0.7f) continue;
      pieces = std::max(2, static_cast<int>(std::lround(aspect / 0.6f)));
    } else if (aspect < 0.08f) {
      continue;
    } else if (aspect > 0.35f && fill > 0.85f) {
      // A thin stroke ("1", "I") is tall and full; anything else this full is a bar.
      continue;
    }
    for (int k = 0; k < pieces; ++k) {
      Blob b;
      int x0 = box.x + w * k / pieces, x1 = box.x + w * (k + 1) / pieces;
      b.box = cv::Rect(x0, box.y, x1 - x0, h);
      b.cy = static_cast<float>(b.box.y) + static_cast<float>(h) / 2.0f;
      b.source = i;
      blobs.push_back(b);
    }
  }
  std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.box.x < b.box.x; });
  return blobs;
}

// How well b continues a row to the right of a; negative: it does not.
float LinkCost(const Blob& a, const Blob& b) {
  float ha = static_cast<float>(a.box.height), hb = static_cast<float>(b.box.height);
  float ratio = hb / ha;
  if (ratio < 0.75f || ratio > 1.33f) return -1;
  float h = std::max(ha, hb);
  float gap = static_cast<float>(b.box.x - a.box.br().x);
  if (gap < -0.3f * h || gap > 1.2f * h) return -1;
  if (b.box.x < a.box.x + a.box.width / 2) return -1;
  float dy = std::abs(b.cy - a.cy);
  if (dy > 0.3f * h) return -1;
  return std::max(gap, 0.0f) / h + 2.0f * dy / h + std::abs(ratio - 1.0f);
}

void FitLine(TextRow* row) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  std::vector<float> heights;
  for (const cv::Rect& r : row->chars) {
    double x = r.x + r.width / 2.0, y = r.y + r.height / 2.0;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    heights.push_back(static_cast<float>(r.height));
  }
  double den = n * sxx - sx * sx;
  double slope = den > 1e-6 ? (n * sxy - sx * sy) / den : 0.0;
  slope = std::clamp(slope, -0.5, 0.5);
  row->slope = static_cast<float>(slope);
  row->offset = static_cast<float>((sy - slope * sx) / n);
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  // The boxes of tilted characters are taller than the characters.
  row->char_height = heights[heights.size() / 2] / std::sqrt(1.0f + row->slope * row->slope * 0.25f);
}

float RowScore(const TextRow& row, int max_chars) {
  int n = static_cast<int>(row.chars.size());
  float score = static_cast<float>(std::min(n, max_chars));
  // Even spacing and equal heights are what separates plates from clutter.
  float h = row.char_height;
  float spread = 0;
  for (const cv::Rect& r : row.chars) spread += std::abs(static_cast<float>(r.height) - h) / h;
  score -= 2.0f * spread / static_cast<float>(n);
  float residual = 0;
  for (const cv::Rect& r : row.chars) {
    float cx = static_cast<float>(r.x) + static_cast<float>(r.width) / 2.0f;
    float cy = static_cast<float>(r.y) + static_cast<float>(r.height) / 2.0f;
    residual += std::abs(cy - (row.slope * cx + row.offset)) / h;
  }
  score -= 4.0f * residual / static_cast<float>(n);
  return score;
}

void RowsOfPolarity(const cv::Mat& binary, bool dark_text, const TextRowOptions& options,
                    std::vector<TextRow>* rows) {
  std::vector<Blob> blobs = FindBlobs(binary, options);
  const size_t n = blobs.size();
  std::vector<int> next(n, -1), prev(n, -1);
  std::vector<float> prev_cost(n, 1e9f);
  for (size_t i = 0; i < n; ++i) {
    float best = 1e9f;
    int best_j = -1;
    int limit = blobs[i].box.br().x + 2 * blobs[i].box.height;
    for (size_t j = i + 1; j < n && blobs[j].box.x <= limit; ++j) {
      float cost = LinkCost(blobs[i], blobs[j]);
      if (cost >= 0 && cost < best) {
        best = cost;
        best_j = static_cast<int>(j);
      }
    }
    if (best_j >= 0 && best < prev_cost[best_j]) {
      if (prev[best_j] >= 0) next[prev[best_j]] = -1;
      prev[best_j] = static_cast<int>(i);
      prev_cost[best_j] = best;
      next[i] = best_j;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (prev[i] >= 0) continue;
    TextRow row;
    row.dark_text = dark_text;
    int sources = 0, last_source = -1;
    for (int k = static_cast<int>(i); k >= 0; k = next[k]) {
      row.chars.push_back(blobs[k].box);
      sources += blobs[k].source != last_source;
      last_source = blobs[k].source;
    }
    int count = static_cast<int>(row.chars.size());
    // Cut pieces line up perfectly; a row needs several blobs of its own.
    if (count < options.min_chars || count > options.max_chars + 2 || sources < options.min_chars) continue;
    FitLine(&row);
    row.score = RowScore(row, options.max_chars) - 0.5f * static_cast<float>(count - sources);
    rows->push_back(std::move(row));
  }
}

float OverlapOfChars(const TextRow& a, const TextRow& b) {
  cv::Rect ra = a.chars.front() | a.chars.back();
  cv::Rect rb = b.chars.front() | b.chars.back();
  for (const cv::Rect& r : a.chars) ra |= r;
  for (const cv::Rect& r : b.chars) rb |= r;
  float inter = static_cast<float>((ra & rb).area());
  return inter / static_cast<float>(std::min(ra.area(), rb.area()));
}

}  // namespace

std::vector<TextRow> FindTextRows(const cv::Mat& grey, const cv::Mat& mask,
                                  const TextRowOptions& options) {
  std::vector<TextRow> rows;
  if (grey.empty() || grey.type() != CV_8UC1 || grey.rows < options.min_char_height ||
      grey.cols < options.min_char_height) {
    return rows;
  }
  cv::Mat outside;
  if (!mask.empty()) outside = mask == 0;
  cv::Mat binary;
  for (const TextRowOptions::Threshold& t : options.thresholds) {
    const int block = std::max(3, t.block | 1);
    for (bool dark_text : {true, false}) {
      cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                            dark_text ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY, block,
                            dark_text ? t.offset : -t.offset);
      if (!outside.empty()) binary.setTo(0, outside);
      RowsOfPolarity(binary, dark_text, options, &rows);
    }
  }
  rows = SuppressOverlappingRows(std::move(rows));
  std::sort(rows.begin(), rows.end(), [](const TextRow& a, const TextRow& b) { return a.score > b.score; });
  if (static_cast<int>(rows.size()) > options.max_rows) rows.resize(options.max_rows);
  return rows;
}

std::vector<TextRow> SuppressOverlappingRows(std::vector<TextRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const TextRow& a, const TextRow& b) { return a.score > b.score; });
  std::vector<TextRow> kept;
  for (TextRow& row : rows) {
    bool overlaps = false;
    for (const TextRow& k : kept) overlaps = overlaps || OverlapOfChars(row, k) > 0.5f;
    if (!overlaps) kept.push_back(std::move(row));
  }
  return kept;
}

TextRow MapRow(const TextRow& row, float scale, cv::Point2f shift) {
  TextRow mapped = row;
  for (cv::Rect& c : mapped.chars) {
    const cv::Point tl(static_cast<int>(std::lround(scale * static_cast<float>(c.x) + shift.x)),
                       static_cast<int>(std::lround(scale * static_cast<float>(c.y) + shift.y)));
    const cv::Point br(static_cast<int>(std::lround(scale * static_cast<float>(c.br().x) + shift.x)),
                       static_cast<int>(std::lround(scale * static_cast<float>(c.br().y) + shift.y)));
    c = cv::Rect(tl, br);
  }
  mapped.offset = scale * row.offset + shift.y - row.slope * shift.x;
  mapped.char_height = scale * row.char_height;
  return mapped;
}

}  // namespace pelorin::recognizer
