#pragma once

#include <QByteArray>

// A PNG illustration painted from shapes and gradients; the seed varies the
// colours and the layout, so different prompts give different pictures.
QByteArray paintIllustrationPng(quint32 seed, int width = 512, int height = 384);

// Bytes that start like a PNG file but are none: no image decoder takes them.
QByteArray brokenPngBytes();
