"""The ONNX export every trainer makes, and the check that OpenCV's DNN
module (what the engine runs) gives the network's outputs."""
import cv2
import numpy as np
import torch


def export(model, example, path, output_name, dynamic_axes=None):
    """Opset 11 (OpenCV 4.6's importer), one input named "image"."""
    torch.onnx.export(model, example, path, opset_version=11, input_names=["image"],
                      output_names=[output_name], do_constant_folding=True, dynamic_axes=dynamic_axes)


def largest_difference(model, path, blobs):
    """Runs each blob (float32 [1, ...]) through the model in eval mode and
    through OpenCV DNN on one thread; returns (the DNN net, the largest
    absolute output difference, the last output's shape)."""
    cv2.setNumThreads(1)
    net = cv2.dnn.readNetFromONNX(path)
    model.eval()
    worst = 0.0
    shape = None
    for blob in blobs:
        with torch.no_grad():
            ref = model(torch.from_numpy(blob)).numpy()
        net.setInput(blob)
        got = net.forward()
        if got.shape != ref.shape:
            raise SystemExit(f"OpenCV's output shape {got.shape} is not torch's {ref.shape}")
        worst = max(worst, float(np.abs(got - ref).max()))
        shape = got.shape
    return net, worst, shape
