// The station's texts that several window tests check, exactly as the
// station passes them to its boxes (a line break as a carriage return), and
// the boxes they make.
#pragma once

#include <string>

#include "station_fixture.h"

namespace fixture {

// Captions.
inline constexpr const char* kConfirmCaption = "Подтвердите действие";
inline constexpr const char* kPasswordCaption = "Введите пароль";
inline constexpr const char* kSaveRecordingCaption = "Сохранить запись";
inline constexpr const char* kSaveReportCaption = "Сохранить отчет";

// The start's and the stop's questions and prompts.
inline constexpr const char* kStartQuestion = "Вы уверены, что хотите начать запись?";
inline constexpr const char* kStopQuestion = "Вы уверены, что хотите остановить запись?";
inline constexpr const char* kStartPrompt = "Пароль технического специалиста ОУ:";
inline constexpr const char* kStopPrompt =
    "Пароль технического специалиста ОУ:\r(После остановки записи ожидайте конвертации в .mp3)";
inline std::string ReplaceQuestion(const std::string& path) {
  return "Файл " + path + " уже существует. Заменить его?";
}

// Messages.
inline std::string RecordingBrokeOff(const std::string& how, const std::string& recording) {
  return "Запись прервалась! Программа записи arecord завершилась до остановки записи (" + how +
         ").\rФайл записи: " + recording +
         "\rНажмите «Остановить запись», чтобы сохранить и конвертировать то, что успело записаться.";
}
inline constexpr const char* kWrongPassword = "Неверный пароль!\rОбратитесть к техническому специалисту ОУ!";
inline constexpr const char* kTimeOut = "Время собеседования истекло...";

// Two-line texts as a box shows them.
inline constexpr const char* kStopPromptShown =
    "Пароль технического специалиста ОУ:\n(После остановки записи ожидайте конвертации в .mp3)";
inline constexpr const char* kWrongPasswordShown = "Неверный пароль!\nОбратитесть к техническому специалисту ОУ!";

inline Box Question(const std::string& text) { return {ModalKind::Confirmation, kConfirmCaption, text}; }
inline Box Prompt(const std::string& text) { return {ModalKind::Password, kPasswordCaption, text}; }
inline Box WrongPasswordMessage() { return {ModalKind::Message, "", kWrongPassword}; }

}  // namespace fixture
