"""The training loop the reader and the plate finder share: a wall-clock
budget rather than a number of steps (the machine is shared, so steps per
minute vary), a linear warm-up, cosine decay of the learning rate over the
budget down to 1 % of the peak, gradients clipped at 5 before each step.
"""
import math
import time

import torch


def train_for(minutes, model, opt, peak_lr, warmup_steps, loss_of_step,
              reload, reload_every, log, log_every, checkpoint, checkpoint_seconds):
    """Runs training steps until `minutes` have passed; returns the number of
    steps. loss_of_step() draws a batch and returns its loss; reload() runs
    every reload_every steps from step 0 (chunk files written while
    training runs are picked up); log(step, seconds, lr, loss) every
    log_every steps; checkpoint() whenever checkpoint_seconds have passed
    since the start or the last checkpoint."""
    start = time.time()
    deadline = start + minutes * 60
    last_checkpoint = start
    step = 0
    while time.time() < deadline:
        if step % reload_every == 0:
            reload()
        frac = min(1.0, (time.time() - start) / (deadline - start))
        lr = peak_lr * min(1.0, (step + 1) / warmup_steps) * 0.5 * (1 + math.cos(math.pi * frac))
        for g in opt.param_groups:
            g["lr"] = max(lr, peak_lr * 0.01)
        loss = loss_of_step()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        step += 1
        if step % log_every == 0:
            log(step, time.time() - start, lr, loss)
        if time.time() - last_checkpoint > checkpoint_seconds:
            last_checkpoint = time.time()
            checkpoint()
    return step
