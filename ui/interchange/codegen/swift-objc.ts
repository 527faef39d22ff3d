// Code generators for Swift and Objective-C: URLSession and NSURLSession.
import { quoteC } from './quoting'
import { doubleLiteral, joinLines, multipartNotice, seconds, when, type Generator } from './snippets'

/** Swift with URLSession. */
export const generateSwift: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const timeout = o.includeOptions && o.timeoutMs > 0 ? `, timeoutInterval: ${seconds(o.timeoutMs)}` : ''
  return joinLines([
    'import Foundation',
    '#if canImport(FoundationNetworking)',
    'import FoundationNetworking',
    '#endif',
    '',
    input.parts.length > 0 && multipartNotice('URLSession'),
    `var request = URLRequest(url: URL(string: ${q(input.url)})!${timeout})`,
    `request.httpMethod = ${q(input.method)}`,
    ...input.headers.map(([name, value]) => `request.addValue(${q(value)}, forHTTPHeaderField: ${q(name)})`),
    input.text !== null && `request.httpBody = ${q(input.text)}.data(using: .utf8)`,
    input.file !== null && `request.httpBody = FileManager.default.contents(atPath: ${q(input.file)})`,
    '',
    'let semaphore = DispatchSemaphore(value: 0)',
    'URLSession.shared.dataTask(with: request) { data, response, error in',
    `${I}if let http = response as? HTTPURLResponse { print(http.statusCode) }`,
    `${I}if let data = data { print(String(decoding: data, as: UTF8.self)) }`,
    `${I}if let error = error { print(error) }`,
    `${I}semaphore.signal()`,
    '}.resume()',
    'semaphore.wait()',
  ])
}

/** Objective-C with NSURLSession. */
export const generateObjc: Generator = (input, o) => {
  const lit = (s: string) => `@${quoteC(s)}`
  const I = o.indent
  const interval = doubleLiteral(o.includeOptions && o.timeoutMs > 0 ? o.timeoutMs : 30000)
  return joinLines([
    '#import <Foundation/Foundation.h>',
    '',
    input.parts.length > 0 && multipartNotice('NSURLSession'),
    `NSMutableURLRequest *request = [NSMutableURLRequest requestWithURL:[NSURL URLWithString:${lit(input.url)}]`,
    `${I}cachePolicy:NSURLRequestUseProtocolCachePolicy`,
    `${I}timeoutInterval:${interval}];`,
    `[request setHTTPMethod:${lit(input.method)}];`,
    ...when(input.headers.length > 0, [
      `NSDictionary *headers = @{\n${input.headers.map(([name, value]) => `${I}${lit(name)}: ${lit(value)}`).join(',\n')}\n};`,
      '[request setAllHTTPHeaderFields:headers];',
    ]),
    input.text !== null && `[request setHTTPBody:[${lit(input.text)} dataUsingEncoding:NSUTF8StringEncoding]];`,
    input.file !== null && `[request setHTTPBody:[NSData dataWithContentsOfFile:${lit(input.file)}]];`,
    '',
    'dispatch_semaphore_t sema = dispatch_semaphore_create(0);',
    'NSURLSessionDataTask *task = [[NSURLSession sharedSession] dataTaskWithRequest:request',
    `${I}completionHandler:^(NSData *data, NSURLResponse *response, NSError *error) {`,
    `${I}if (error) { NSLog(${lit('%@')}, error); }`,
    `${I}else {`,
    `${I}${I}NSLog(${lit('%ld')}, (long)[(NSHTTPURLResponse *)response statusCode]);`,
    `${I}${I}NSLog(${lit('%@')}, [[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding]);`,
    `${I}}`,
    `${I}dispatch_semaphore_signal(sema);`,
    '}];',
    '[task resume];',
    'dispatch_semaphore_wait(sema, DISPATCH_TIME_FOREVER);',
  ])
}
