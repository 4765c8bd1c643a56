"""The training loops of the three trainers. train_for (the reader and the
plate finder): a wall-clock budget rather than a number of steps (the
machine is shared, so steps per minute vary), a linear warm-up, cosine
decay of the learning rate over the budget down to 1 % of the peak,
gradients clipped at 5 before each step. train_epochs (the state network,
whose small data set is passed over a fixed number of times): a number of
epochs with a scheduler stepped after every batch. Both take their steps
with take_step.
"""
import math
import time

import torch


def take_step(model, opt, loss, clip=None):
    """One optimiser step on `loss`, gradients clipped to norm `clip` when given."""
    opt.zero_grad()
    loss.backward()
    if clip is not None:
        torch.nn.utils.clip_grad_norm_(model.parameters(), clip)
    opt.step()


def train_epochs(epochs, model, opt, sched, batches, loss_of_batch, after_epoch):
    """Runs `epochs` passes. batches(epoch) yields the epoch's batches (drawn
    lazily, so their randomness interleaves as the caller writes it);
    loss_of_batch(batch) returns (loss, number of items); sched steps after
    every batch; after_epoch(epoch, mean loss per item, seconds) ends each
    pass (evaluation and logging; it leaves the model in any mode)."""
    for epoch in range(epochs):
        start = time.time()
        model.train()
        total = 0.0
        items = 0
        for batch in batches(epoch):
            loss, n = loss_of_batch(batch)
            take_step(model, opt, loss)
            sched.step()
            total += float(loss) * n
            items += n
        after_epoch(epoch, total / max(1, items), time.time() - start)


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
        take_step(model, opt, loss, clip=5.0)
        step += 1
        if step % log_every == 0:
            log(step, time.time() - start, lr, loss)
        if time.time() - last_checkpoint > checkpoint_seconds:
            last_checkpoint = time.time()
            checkpoint()
    return step
