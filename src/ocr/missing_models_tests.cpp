// Recognition without its language models: a process of its own, so that no engine loaded by
// another test is at hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ocr/platform/recognition.h"
#include "ocr/test_images.h"

using namespace dornak::ocr;

TEST(MissingModels, FailAfterTheRetryWithTheRequestToRestart) {
  setenv("TESSDATA_PREFIX", "/nonexistent/dornak-tessdata", 1);
  dornak::ocr::testing::Canvas canvas(200, 60);
  canvas.text(10, 10, "Text");
  auto result = platform::recognize(canvas.view());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Texterkennung fehlgeschlagen: Die Sprachdaten für Deutsch und Englisch (tesseract) sind nicht ladbar. "
            "Bitte Dornak beenden und neu starten.");
}
