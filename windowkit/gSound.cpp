#include "windowkit/gSound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

gSound::gSound(QUrl source) : source_(std::move(source)) {}

gSound::~gSound() = default;

bool gSound::Play() {
  // Without an output device QSoundEffect only complains on the console, so
  // it is never made on such a machine.
  if (QMediaDevices::audioOutputs().isEmpty()) return false;
  if (!effect_) {
    effect_ = std::make_unique<QSoundEffect>();
    effect_->setSource(source_);
  }
  effect_->stop();
  effect_->play();
  return true;
}

void gSound::Stop() {
  if (effect_) effect_->stop();
}
