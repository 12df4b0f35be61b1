/*
 * Declares the shape of the text table, one key with its English and Chinese wording per row, and
 * holds the few texts kept apart from it. The rows are reached by reference through a function, so
 * including this header copies none of them.
 */
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace velmork {

struct CatalogueEntry {
  // Views own nothing: the characters behind them must outlive the entry.
  std::string_view key;
  std::string_view en;
  std::string_view zh;
};

// Part of the array's type, so it must change with the rows: a 204th initialiser would not
// compile, while a missing one leaves a last entry of empty views.
inline constexpr std::size_t catalogueSize = 203;
const std::array<CatalogueEntry, catalogueSize>& catalogueEntries();

// Texts shown outside the catalogue, the same in both languages.
namespace fixed_text {
inline constexpr std::string_view languageZh = "简体中文";
inline constexpr std::string_view languageSeparator = "/";
inline constexpr std::string_view languageEn = "English";
inline constexpr std::string_view settingsSaved = "保存成功";
inline constexpr std::string_view systemError = "系统异常";
inline constexpr std::string_view originCorrection = "原点校正";
inline constexpr std::string_view statusLabel = "状态:";
inline constexpr std::string_view alarmLabel = "报警:";
inline constexpr std::string_view trajectoryLabel = "轨迹:";
inline constexpr std::string_view columnLabel = "柱图:";
inline constexpr std::string_view startLabel = "开始:";
inline constexpr std::string_view closeLabel = "结束:";
inline constexpr std::string_view heartLabel = "心跳:";
inline constexpr std::string_view realtimeLabel = "实时:";
inline constexpr std::string_view monitorButton = "监控";
inline constexpr std::string_view monitorEmpty = "无数据,请等待！！！";
inline constexpr std::string_view updateSucceeded = "更新成功";
inline constexpr std::string_view updateFailed = "更新失败";
}  // namespace fixed_text

}  // namespace velmork
