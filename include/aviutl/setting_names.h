// Displayed names of the settings, code page 932 byte strings.
#pragma once

namespace tessarin::names {

inline constexpr char cell_count[] = "\x95\xaa\x8a\x84\x90\x94";           // 分割数
inline constexpr char line_level[] = "\x90\xfc\x96\xbe\x93\x78";           // 線明度
inline constexpr char uniformity[] = "\x8b\xcf\x93\x99\x93\x78";           // 均等度
inline constexpr char update_interval[] = "\x8d\x58\x90\x56\x8a\xd4\x8a\x75"; // 更新間隔
inline constexpr char seed[] = "\x97\x90\x90\x94\xbc\xb0\xc4\xde";         // 乱数ｼｰﾄﾞ
inline constexpr char draw_borders[] = "\x8b\xab\x8a\x45\x90\xfc";         // 境界線
inline constexpr char even_grid[] = "\x8b\xcf\x93\x99\x95\xaa\x8a\x84";    // 均等分割

} // namespace tessarin::names
