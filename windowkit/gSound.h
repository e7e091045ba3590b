#pragma once
// A short sound of the application's resources, played with Qt Multimedia.
// Where the machine has no audio output Play does nothing at all: no error,
// no message, no waiting. GUI thread only.

#include <QString>
#include <QUrl>

#include <memory>

class QSoundEffect;

class gSound {
 public:
  explicit gSound(QUrl source);
  ~gSound();
  gSound(const gSound&) = delete;
  gSound& operator=(const gSound&) = delete;

  // Starts the sound from its beginning and returns at once. True when it was
  // handed to an audio output, false when there is none to play it on.
  bool Play();
  void Stop();

  const QUrl& Source() const { return source_; }

 private:
  QUrl source_;
  std::unique_ptr<QSoundEffect> effect_;
};
