"""Trains the state classifier on the US crops.

Usage: train.py OUT.pt [--part train|trainval] [--epochs N] [--seed S]

One torch thread (the machine is shared). Crops are cut again each epoch
with loose or tight margins, tilted, blurred, shrunk, recoloured and
recompressed, as the engine's boxes and cameras show plates.
"""
import argparse
import os
import sys

import cv2
import numpy as np
import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from state_input import INPUT_H, INPUT_W, normalise, resize  # noqa: E402
from model import StateNet  # noqa: E402
from pelorin_train.data import DATA_DIR, read_labels  # noqa: E402
from pelorin_train.loop import train_epochs  # noqa: E402
from pelorin_train.splits import in_state_part  # noqa: E402


def augment(img, rng):
    h, w = img.shape[:2]
    pad = int(0.4 * max(h, w)) + 2
    mode = rng.integers(3)
    if mode == 0:
        big = cv2.copyMakeBorder(img, pad, pad, pad, pad, cv2.BORDER_REFLECT)
    elif mode == 1:
        big = cv2.copyMakeBorder(img, pad, pad, pad, pad, cv2.BORDER_REPLICATE)
    else:
        colour = [int(c) for c in rng.integers(0, 256, 3)]
        big = cv2.copyMakeBorder(img, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=colour)
    # Margins: negative clips the plate, positive shows what is around it.
    left = rng.uniform(-0.06, 0.15) * w
    right = rng.uniform(-0.06, 0.15) * w
    top = rng.uniform(-0.08, 0.25) * h
    bottom = rng.uniform(-0.08, 0.25) * h
    cx, cy = pad + (w + right - left) / 2, pad + (h + bottom - top) / 2
    cw, ch = w + left + right, h + top + bottom
    angle = rng.uniform(-5, 5)
    out_w, out_h = INPUT_W * 2, INPUT_H * 2
    m = cv2.getRotationMatrix2D((cx, cy), angle, 1.0)
    src = np.array([[cx - cw / 2, cy - ch / 2], [cx + cw / 2, cy - ch / 2], [cx - cw / 2, cy + ch / 2]], np.float32)
    src = cv2.transform(src[None], m)[0].astype(np.float32)
    dst = np.array([[0, 0], [out_w, 0], [0, out_h]], np.float32)
    a = cv2.getAffineTransform(src, dst)
    # Shrink first, as a distant plate is: resolution is lost before the warp.
    if rng.random() < 0.5:
        k = rng.uniform(0.25, 0.8)
        small = cv2.resize(big, None, fx=k, fy=k, interpolation=cv2.INTER_AREA)
        a = a @ np.array([[1 / k, 0, 0], [0, 1 / k, 0], [0, 0, 1]], np.float64)
        big = small
    out = cv2.warpAffine(big, a, (out_w, out_h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    out = out.astype(np.float32)
    gain = rng.uniform(0.6, 1.3) * rng.uniform(0.85, 1.15, 3)
    out = out * gain + rng.uniform(-30, 30)
    if rng.random() < 0.3:  # washed-out colour
        grey = out.mean(axis=2, keepdims=True)
        t = rng.uniform(0.2, 0.8)
        out = out * (1 - t) + grey * t
    out = np.clip(out, 0, 255).astype(np.uint8)
    if rng.random() < 0.4:
        out = cv2.GaussianBlur(out, (0, 0), rng.uniform(0.5, 2.0))
    if rng.random() < 0.4:
        ok, enc = cv2.imencode(".jpg", out, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 90))])
        out = cv2.imdecode(enc, cv2.IMREAD_COLOR)
    return resize(out)


def load(rows):
    return [cv2.imread(r["path"], cv2.IMREAD_COLOR) for r in rows]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--part", default="train", choices=["train", "trainval"])
    ap.add_argument("--epochs", type=int, default=150)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    torch.set_num_threads(1)
    cv2.setNumThreads(1)
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)

    rows = read_labels(os.path.join(DATA_DIR, "us_crops"))
    states = sorted({r["state"] for r in rows})  # every state the labels name, seen in training or not
    index = {s: i for i, s in enumerate(states)}
    train_rows = [r for r in rows if in_state_part(r["plate"], a.part)]
    val_rows = [r for r in rows if in_state_part(r["plate"], "val")]
    train_imgs = load(train_rows)
    train_y = np.array([index[r["state"]] for r in train_rows])
    val_x = torch.from_numpy(normalise(np.stack([resize(i) for i in load(val_rows)])))
    val_y = np.array([index[r["state"]] for r in val_rows])

    model = StateNet(len(states))
    opt = torch.optim.AdamW(model.parameters(), lr=3e-3, weight_decay=5e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=a.epochs * ((len(train_rows) + 31) // 32))
    loss_fn = nn.CrossEntropyLoss(label_smoothing=0.05)

    def batches(_):
        order = rng.permutation(len(train_rows))
        for i in range(0, len(order), 32):
            idx = order[i:i + 32]
            yield np.stack([augment(train_imgs[j], rng) for j in idx]), train_y[idx]

    def loss_of_batch(batch):
        x, y = batch
        return loss_fn(model(torch.from_numpy(normalise(x))), torch.from_numpy(y)), len(y)

    def after_epoch(epoch, loss, seconds):
        if epoch % 10 == 9 or epoch == a.epochs - 1:
            model.eval()
            with torch.no_grad():
                pred = model(val_x).argmax(1).numpy()
            print(f"epoch {epoch + 1} loss {loss:.3f} val acc {(pred == val_y).mean():.3f} "
                  f"({seconds:.1f} s/epoch)", flush=True)

    train_epochs(a.epochs, model, opt, sched, batches, loss_of_batch, after_epoch)
    torch.save({"state_dict": model.state_dict(), "states": states}, a.out)


if __name__ == "__main__":
    main()
