import type { Plugin } from "vite";

export const TABLE_LANGS: readonly string[];
export function readAreas(dir: string): Promise<{ name: string; entries: Record<string, Record<string, string>> }[]>;
export function tableOf(areas: { entries: Record<string, Record<string, string>> }[], lang: string): Record<string, string>;
export function languageTables(entriesDir?: string): Plugin;
export function languageChunkName(facadeModuleId: string | null | undefined): string | undefined;
