// A plate crop as a photograph: the plate at the size it has in a 640x480
// photograph of a car, in a plain surround, read as a still. Crops read one
// after another must not pass for frames of one video (raw pixels less than
// a frame gap apart do), or the engine would reuse one crop's work for the
// next.
#ifndef PELORIN_BENCH_CROP_SCENE_H_
#define PELORIN_BENCH_CROP_SCENE_H_

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pelorin/engine_client.h"

namespace pelorin::bench {

struct CropScene {
  cv::Mat picture;  // BGR, 640x480
  cv::Rect where;   // of the plate in it
};

inline CropScene SceneOf(cv::Mat plate) {
  constexpr int kPlateWidth = 160;
  if (plate.cols != kPlateWidth) {
    cv::resize(plate, plate, cv::Size(kPlateWidth, std::max(1, plate.rows * kPlateWidth / plate.cols)), 0, 0,
               plate.cols > kPlateWidth ? cv::INTER_AREA : cv::INTER_LINEAR);
  }
  CropScene scene{cv::Mat(480, 640, CV_8UC3, cv::Scalar(70, 70, 70)), {}};
  // A crop taller than the picture keeps its middle.
  const cv::Rect from(0, std::max(0, (plate.rows - scene.picture.rows) / 2), plate.cols,
                      std::min(plate.rows, scene.picture.rows));
  scene.where = cv::Rect((scene.picture.cols - from.width) / 2, (scene.picture.rows - from.height) / 2, from.width,
                         from.height);
  plate(from).copyTo(scene.picture(scene.where));
  return scene;
}

// Read as an encoded picture (lossless), which the engine always reads as a
// still.
inline EngineResponse ReadStill(const EngineInstance& engine, const cv::Mat& picture) {
  std::vector<unsigned char> bmp;
  if (!cv::imencode(".bmp", picture, bmp)) throw std::runtime_error("cannot encode a picture as BMP");
  return engine.RecognizeEncoded(bmp.data(), static_cast<int64_t>(bmp.size()),
                                 TAlprCRegionOfInterest{0, 0, picture.cols, picture.rows});
}

}  // namespace pelorin::bench

#endif  // PELORIN_BENCH_CROP_SCENE_H_
