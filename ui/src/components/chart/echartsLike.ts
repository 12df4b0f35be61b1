// The part of an ECharts instance the page uses: what a chart host, its live layer and the
// screens' chart components call.
export interface EChartsLike {
  setOption(option: object, opts?: { notMerge?: boolean; lazyUpdate?: boolean }): void
  getOption(): object
  resize(): void
  dispose(): void
  on(event: string, handler: (...args: unknown[]) => void): void
  convertFromPixel(finder: object, value: number[] | number): number | number[]
  convertToPixel(finder: object, value: number[] | number): number | number[]
  containPixel(finder: object, value: number[]): boolean
}
