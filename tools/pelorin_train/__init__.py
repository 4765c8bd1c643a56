"""What the engine's three trainers (train_ocr, train_detect, train_region)
share: the held-out splits of the data, its loading, the reader's input
contract and synthetic plates, the wall-clock training loop and the ONNX
export check. README.md tells how the trainers find it.
"""
