"""Rebuilds a PlateNet checkpoint from a shipped ONNX file, to train on from it.

The export folds each batch normalisation into its convolution. Here each
folded bias goes back into the normalisation, and its scale and running
statistics are set to the statistics the convolution's outputs have on the
given crops, so the network computes the same function in eval mode and
nearly the same in training mode.

Usage: onnx_init.py MODEL.onnx SAMPLES.npz OUT.pt
"""
import argparse
import os
import sys

import numpy as np
import onnx
import torch
from onnx import numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from model import PlateNet  # noqa: E402
from pelorin_train.reader import normalise  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("onnx")
    ap.add_argument("samples")
    ap.add_argument("out")
    a = ap.parse_args()

    graph = onnx.load(a.onnx).graph
    inits = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    convs = [n for n in graph.node if n.op_type == "Conv"]
    model = PlateNet()
    blocks = [m for m in model.features if isinstance(m, torch.nn.Sequential)]
    assert len(convs) == len(blocks) + 1, "the ONNX graph is not this network"
    biases = []
    with torch.no_grad():
        for block, node in zip(blocks, convs):
            conv, bn = block[0], block[1]
            conv.weight.copy_(torch.from_numpy(inits[node.input[1]]))
            b = torch.from_numpy(inits[node.input[2]])
            biases.append(b)
            bn.weight.fill_(1.0)
            bn.bias.copy_(b)
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0 - bn.eps)
        model.classify.weight.copy_(torch.from_numpy(inits[convs[-1].input[1]]))
        model.classify.bias.copy_(torch.from_numpy(inits[convs[-1].input[2]]))

    x = torch.from_numpy(normalise(np.load(a.samples)["x"][:512])[:, None])
    model.eval()
    with torch.no_grad():
        before = model(x)
        stats = []
        hooks = [block[0].register_forward_hook(
            lambda m, i, o: stats.append((o.mean(dim=(0, 2, 3)), o.std(dim=(0, 2, 3)) + 1e-3)))
            for block in blocks]
        model(x)
        for h in hooks:
            h.remove()
        for block, (mean, std), b in zip(blocks, stats, biases):
            bn = block[1]
            bn.weight.copy_(std)
            bn.bias.copy_(mean + b)
            bn.running_mean.copy_(mean)
            bn.running_var.copy_(std * std - bn.eps)
        after = model(x)
    print(f"max logit change {float((after - before).abs().max()):.2e}")
    torch.save(model.state_dict(), a.out)


if __name__ == "__main__":
    main()
